# SPDX-License-Identifier: BSD-2-Clause
# The README's Python examples run as written.
import re
import subprocess
import sys

import soundfile

from conftest import SOURCE_DIR


def python_section():
    text = (SOURCE_DIR / "README.md").read_text()
    return text[text.index("## Python"):text.index("## Exit status")]


def test_the_readme_examples_run(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", python_section(), re.S)
    assert len(blocks) == 2
    for block in blocks:
        done = subprocess.run([sys.executable, "-c", block], cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
    printed = done.stdout.splitlines()
    assert len(printed) == 4 and all("frames lost" in line for line in printed)
    assert {line.split()[0] for line in printed} == {"6.3", "5.3"}
    out = soundfile.info(tmp_path / "augmented.wav")
    original = soundfile.info("/usr/share/codec2/raw/speech_orig_16k.wav")
    assert (out.samplerate, out.frames) == (16000, 4 * original.frames)
