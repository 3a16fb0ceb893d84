# SPDX-License-Identifier: BSD-2-Clause
# The package as installed: its version is the library's, its constants are
# the C header's, the codec is linked in (nothing of it needed at run time,
# nothing of it exported), every public name is documented and the type
# stubs declare what the extension has.
import ast
import inspect
import re
import subprocess
from pathlib import Path

import lbc
from lbc import _lbc
from conftest import SOURCE_DIR

HEADER = (SOURCE_DIR / "include" / "lbc" / "lbc.h").read_text()


def header_constant(name):
    return int(re.search(rf"\b{name} = (\d+)", HEADER).group(1))


def test_version_is_the_library_s():
    project = re.search(r"project\(lbc_codec VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text())
    assert lbc.__version__ == _lbc.version() == project.group(1)


def test_constants_are_the_c_header_s():
    assert lbc.DELAY_SAMPLES == header_constant("LBC_DELAY_SAMPLES") == 60
    assert lbc.FRAME_SAMPLES == header_constant("LBC_FRAME_SAMPLES")
    assert lbc.MAX_FRAME_BYTES == header_constant("LBC_MAX_FRAME_BYTES")


def test_the_codec_is_inside_the_extension():
    ext = Path(_lbc.__file__)
    needed = subprocess.run(["ldd", ext], capture_output=True, text=True, check=True).stdout
    assert "liblbc" not in needed
    exported = subprocess.run(["nm", "-D", "--defined-only", ext], capture_output=True, text=True,
                              check=True).stdout.split()
    assert "PyInit__lbc" in exported
    assert not [s for s in exported if s.startswith("lbc_")]


def public(obj):
    return [n for n in dir(obj) if not n.startswith("_")]


def test_every_public_function_and_class_is_documented():
    for name in lbc.__all__:
        item = getattr(lbc, name)
        if callable(item):
            assert len(inspect.getdoc(item) or "") > 40, name
        if inspect.isclass(item):
            for member in public(item):
                if member not in dir(tuple):
                    assert inspect.getdoc(getattr(item, member)), f"{name}.{member}"
    assert len(lbc.__doc__) > 200 and len(lbc.corpus.__doc__) > 200


def stub_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} - {"__init__"}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = None
    return names


def test_the_stubs_declare_what_the_extension_has():
    stubs = stub_names(ast.parse((Path(lbc.__file__).parent / "_lbc.pyi").read_text()))
    module = {n: None for n in dir(_lbc) if not n.startswith("__")}
    for cls in (_lbc.Encoder, _lbc.Decoder):
        module[cls.__name__] = set(public(cls))
    assert stubs == module
    assert (Path(lbc.__file__).parent / "py.typed").exists()


import lbc.corpus  # noqa: E402 - for its documentation above
