#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Byte-for-byte comparison of two lbccode programs (a reference and a
# candidate, e.g. before and after a speed change) over every speech file in
# /usr/share/codec2/raw/ and their concatenation: encoding at both rates with
# and without VAD/CNG and the high-pass filter, a switching rate file, the
# combined mode, periodic re-initialisation, and decoding (the reference's own
# coded files) with and without the postfilter, with erasures, and of
# pseudo-random bytes. Prints OK or DIFFER per case; exits 1 on any difference.
#
#   bench/check_exact.sh REFERENCE_LBCCODE CANDIDATE_LBCCODE [JOBS]
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 reference_lbccode candidate_lbccode [jobs]" >&2
    exit 2
fi
REF=$(realpath "$1")
CAND=$(realpath "$2")
JOBS=${3:-$(nproc)}
SPEECH_DIR=/usr/share/codec2/raw

WORK=$(mktemp -d /tmp/check_exact.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/in" "$WORK/ref" "$WORK/cand"

# ------------------------------------------------------------ inputs
shopt -s nullglob
speech=("$SPEECH_DIR"/*.raw)
if [ ${#speech[@]} -eq 0 ]; then
    echo "no speech files in $SPEECH_DIR" >&2
    exit 2
fi
names=()
for f in "${speech[@]}"; do
    n=$(basename "$f" .raw)
    ln -s "$f" "$WORK/in/$n.raw"
    names+=("$n")
done
cat "${speech[@]}" > "$WORK/in/all.raw"
names+=(all)

# Side files and random coded bytes from a fixed-seed generator, sized for the
# longest input (one rate byte or erasure word per frame; the random coded
# files have at most one frame per byte).
python3 - "$WORK/in" "$(stat -c %s "$WORK/in/all.raw")" <<'EOF'
import random, struct, sys
out, size = sys.argv[1], int(sys.argv[2])
frames = max(size // 480 + 1, 200000)
# Erasures: every 7th frame, and a run of 3 every 50 frames.
with open(f"{out}/erasures.fer", "wb") as f:
    for i in range(frames):
        f.write(struct.pack("<h", 1 if i % 7 == 6 or 20 <= i % 50 <= 22 else 0))
# Rate: blocks of 5 frames alternating, with isolated single-frame switches.
with open(f"{out}/switch.rate", "wb") as f:
    f.write(bytes(((i // 5) % 2) ^ (1 if i % 13 == 0 else 0) for i in range(frames)))
rng = random.Random(1)
with open(f"{out}/random.bit", "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(200000)))
# Random bytes with a valid header in every frame's first byte would be
# realigned by the framing anyway; a second stream biased to active frames
# keeps the decoder in its speech path.
with open(f"{out}/random_active.bit", "wb") as f:
    data = bytearray()
    while len(data) < 200000:
        hdr = rng.choice((0, 0, 0, 1, 1, 2))
        n = (24, 20, 4)[hdr]
        fr = bytearray(rng.getrandbits(8) for _ in range(n))
        fr[0] = (fr[0] & 0xFC) | hdr
        data += fr
    f.write(bytes(data))
EOF

# ------------------------------------------------------------- cases
# One case per line: name, then the options; the input is the last field.
enc_cases() {
    for n in "${names[@]}"; do
        i="$WORK/in/$n.raw"
        echo "enc63_$n -c -r63 $i"
        echo "enc53_$n -c -r53 $i"
        echo "enc63v_$n -c -r63 -v $i"
        echo "enc53v_$n -c -r53 -v $i"
        echo "enc63noh_$n -c -r63 -Noh $i"
        echo "enc53noh_$n -c -r53 -Noh -v $i"
        echo "encsw_$n -c -r$WORK/in/switch.rate -v $i"
        echo "both63_$n -b -r63 $i"
        echo "both53v_$n -b -r53 -v $i"
    done
    echo "enc63reinit_all -c -r63 -v -R37 $WORK/in/all.raw"
    echo "enc53reinit_all -c -r53 -R37 $WORK/in/all.raw"
}

# Decoding cases read the reference's coded files.
dec_cases() {
    for n in "${names[@]}"; do
        for e in enc63 enc53v encsw; do
            c="$WORK/ref/${e}_$n.out"
            echo "dec_${e}_$n -d $c"
            echo "decnop_${e}_$n -d -Nop $c"
            echo "decfer_${e}_$n -d -f$WORK/in/erasures.fer $c"
        done
        c="$WORK/ref/enc53_$n.out"
        echo "dec_enc53_$n -d $c"
        echo "decfernop_enc53_$n -d -Nop -f$WORK/in/erasures.fer $c"
    done
    for r in random random_active; do
        c="$WORK/in/$r.bit"
        echo "dec_$r -d $c"
        echo "decnop_$r -d -Nop $c"
        echo "decfer_$r -d -f$WORK/in/erasures.fer $c"
    done
}

# Runs one case with both programs; prints "OK name" or "DIFFER name".
run_case() {
    local name=$1
    shift
    local input=${*: -1}
    local opts=("${@:1:$#-1}")
    "$REF" -n "${opts[@]}" "$input" "$WORK/ref/$name.out" >/dev/null 2>"$WORK/ref/$name.err"
    local rs=$?
    "$CAND" -n "${opts[@]}" "$input" "$WORK/cand/$name.out" >/dev/null 2>"$WORK/cand/$name.err"
    local cs=$?
    if [ $rs -eq $cs ] && cmp -s "$WORK/ref/$name.out" "$WORK/cand/$name.out" &&
       cmp -s "$WORK/ref/$name.err" "$WORK/cand/$name.err"; then
        echo "OK     $name"
    else
        echo "DIFFER $name (status $rs/$cs)"
    fi
}
export -f run_case
export REF CAND WORK

run_all() {
    xargs -P "$JOBS" -L 1 bash -c 'run_case "$@"' _
}

{
    enc_cases | run_all
    dec_cases | run_all
} > "$WORK/results.txt"

sort -k2 "$WORK/results.txt"
total=$(wc -l < "$WORK/results.txt")
bad=$(grep -c '^DIFFER' "$WORK/results.txt")
if [ "$bad" -ne 0 ]; then
    echo "check_exact: $bad of $total cases DIFFER"
    exit 1
fi
echo "check_exact: all $total cases OK"
