#!/usr/bin/env bash
# Writes the sound fixtures of the audio tests into tests/fixtures/audio/: a
# 1 s 440 Hz sine at half of full scale as WAV in every sample format the
# engine takes (8-bit, 16-bit and float32, mono and stereo), as a 48000 Hz
# WAV, as a 24-bit WAV (which the engine refuses), as Ogg Vorbis and as MP3,
# and a text file named .wav. The fixtures are committed: run this by hand
# only to remake them. It installs the two encoders (vorbis-tools, lame) when
# they are missing; the tests themselves need no encoder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/tests/fixtures/audio"
mkdir -p "$out"

need=()
command -v oggenc >/dev/null || need+=(vorbis-tools)
command -v lame >/dev/null || need+=(lame)
command -v python3 >/dev/null || need+=(python3)
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" != 0 ]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

python3 - "$out" <<'EOF'
import math
import struct
import sys

out = sys.argv[1]

def tone(rate):
    return [0.5 * math.sin(2 * math.pi * 440 * i / rate) for i in range(rate)]

def encode(samples, bits, fmt):
    if fmt == 3:
        return struct.pack("<%df" % len(samples), *samples)
    if bits == 8:
        return bytes(min(255, max(0, round(128 + s * 127))) for s in samples)
    if bits == 16:
        return struct.pack("<%dh" % len(samples), *(round(s * 32767) for s in samples))
    if bits == 24:
        b = bytearray()
        for s in samples:
            b += struct.pack("<i", round(s * 8388607))[:3]
        return bytes(b)
    raise ValueError(bits)

def write_wav(name, rate, channels, bits, fmt):
    frames = tone(rate)
    interleaved = [s for s in frames for _ in range(channels)]
    data = encode(interleaved, bits, fmt)
    block = channels * bits // 8
    head = struct.pack("<4sI4s", b"RIFF", 36 + len(data), b"WAVE")
    head += struct.pack("<4sIHHIIHH", b"fmt ", 16, fmt, channels, rate, rate * block, block, bits)
    head += struct.pack("<4sI", b"data", len(data))
    with open("%s/%s" % (out, name), "wb") as f:
        f.write(head + data)

PCM, FLOAT = 1, 3
write_wav("tone_u8_mono.wav", 44100, 1, 8, PCM)
write_wav("tone_u8_stereo.wav", 44100, 2, 8, PCM)
write_wav("tone_s16_mono.wav", 44100, 1, 16, PCM)
write_wav("tone_s16_stereo.wav", 44100, 2, 16, PCM)
write_wav("tone_f32_mono.wav", 44100, 1, 32, FLOAT)
write_wav("tone_f32_stereo.wav", 44100, 2, 32, FLOAT)
write_wav("tone_48000.wav", 48000, 1, 16, PCM)
write_wav("tone_s24_mono.wav", 44100, 1, 24, PCM)

with open("%s/not_audio.wav" % out, "w") as f:
    f.write("This is a text file with a sound's name.\n")
EOF

# Fixed serial and no comments, so the files come out the same each time.
oggenc --quiet --serial 1 --discard-comments -q 2 -o "$out/tone.ogg" "$out/tone_s16_mono.wav"
lame --quiet -m m -b 64 "$out/tone_s16_mono.wav" "$out/tone.mp3"
ls -l "$out"
