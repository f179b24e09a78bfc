#!/usr/bin/env python3
"""Speech round-trip measurements for the software vocoders.

Codes real speech (the alsa-utils voice recordings and espeak-ng speech,
resampled to 8 kHz mono with sox) through a codec tool and measures, on the
active-speech frames of the time-aligned output:

  - log-spectral distance (LSD, dB) between the mel band energies of the input
    and the output;
  - the level of the output against the input (dB);
  - the low/high band balance (100-1000 Hz against 1000-3800 Hz) against the
    input's (dB);

for our IMBE vocoder, for Codec 2 at 3200 bit/s as a baseline, and for a
control made of the IMBE output with its 20 ms frames shuffled. Silence is also
coded and its output level reported in dBFS.

  speech_quality.py --tool PATH/imbe_codec_tool [--check] [--json FILE]

With --check the script exits non-zero unless the IMBE figures meet bounds that
a broken codec cannot meet (see check()).
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 8000
FRAME = 160

ESPEAK_TEXTS = [
    ("espeak_en", "en", "The quick brown fox jumps over the lazy dog. "
                        "Please call Stella and ask her to bring these things with her from the store."),
    ("espeak_de", "de", "Guten Morgen, dies ist ein Test der digitalen Sprachuebertragung."),
]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def to_raw(src, dst):
    run(["sox", "-D", src, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
         "-t", "raw", dst])


def load_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def collect_inputs(tmp):
    """Speech material as (name, samples)."""
    out = []
    for wav in sorted(glob.glob("/usr/share/sounds/alsa/*.wav")):
        name = os.path.splitext(os.path.basename(wav))[0]
        if name.lower() == "noise":
            continue
        raw = os.path.join(tmp, name + ".raw")
        to_raw(wav, raw)
        out.append((name, load_raw(raw)))
    for name, voice, text in ESPEAK_TEXTS:
        wav = os.path.join(tmp, name + ".wav")
        try:
            run(["espeak-ng", "-v", voice, "-w", wav, text])
        except (OSError, subprocess.CalledProcessError):
            continue
        raw = os.path.join(tmp, name + ".raw")
        to_raw(wav, raw)
        out.append((name, load_raw(raw)))
    return out


def code(tool, codec, x, tmp, tag):
    src = os.path.join(tmp, tag + ".in.raw")
    dst = os.path.join(tmp, tag + "." + codec + ".raw")
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(src)
    run([tool, codec, src, dst])
    return load_raw(dst)


def envelope(x, hop=40):
    n = len(x) // hop
    return np.sqrt(np.mean(x[:n * hop].reshape(n, hop) ** 2, axis=1) + 1e-9)


def align(x, y, max_delay=1200):
    """Delay of y against x (samples), from the log-energy envelopes, refined
    by the waveform cross-correlation magnitude."""
    hop = 40
    ex, ey = np.log(envelope(x, hop)), np.log(envelope(y, hop))
    best, best_d = -np.inf, 0
    for d in range(0, max_delay // hop + 1):
        n = min(len(ex), len(ey) - d)
        if n < 10:
            break
        a, b = ex[:n] - ex[:n].mean(), ey[d:d + n] - ey[d:d + n].mean()
        c = np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b) + 1e-12)
        if c > best:
            best, best_d = c, d
    coarse = best_d * hop
    best, delay = -np.inf, coarse
    for d in range(max(0, coarse - hop), coarse + hop + 1):
        n = min(len(x), len(y) - d)
        if n <= 0:
            continue
        c = abs(np.dot(x[:n], y[d:d + n]))
        if c > best:
            best, delay = c, d
    return delay


def mel_filters(nfft=256, bands=24, lo=100.0, hi=3800.0):
    def mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def hz(m):
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)

    edges = hz(np.linspace(mel(lo), mel(hi), bands + 2))
    freqs = np.arange(nfft // 2 + 1) * RATE / nfft
    fb = np.zeros((bands, len(freqs)))
    for b in range(bands):
        l, c, h = edges[b], edges[b + 1], edges[b + 2]
        fb[b] = np.clip(np.minimum((freqs - l) / (c - l), (h - freqs) / (h - c)), 0.0, None)
    return fb, freqs


FB, FREQS = mel_filters()


def spectra(x, nfft=256, hop=80):
    win = np.hanning(nfft)
    n = 1 + (len(x) - nfft) // hop
    frames = np.stack([x[i * hop:i * hop + nfft] * win for i in range(n)])
    return np.abs(np.fft.rfft(frames, axis=1)) ** 2


def measure(x, y):
    """Figures of output y against input x (already aligned, same length)."""
    px, py = spectra(x), spectra(y)
    ex = px.sum(axis=1)
    active = ex > ex.max() * 10 ** (-30 / 10)     # within 30 dB of the loudest frame
    bx, by = px[active] @ FB.T, py[active] @ FB.T
    floor = bx.mean() * 1e-4                       # 40 dB below the mean band energy
    lx, ly = 10 * np.log10(bx + floor), 10 * np.log10(by + floor)
    lsd = float(np.mean(np.sqrt(np.mean((lx - ly) ** 2, axis=1))))
    level = float(10 * np.log10(py[active].sum() / px[active].sum()))
    low = (FREQS >= 100) & (FREQS < 1000)
    high = (FREQS >= 1000) & (FREQS <= 3800)

    def tilt(p):
        return 10 * np.log10(p[active][:, low].sum() / p[active][:, high].sum())

    return {"lsd_db": lsd, "level_db": level, "tilt_db": float(tilt(py) - tilt(px)),
            "active_frames": int(active.sum())}


def shuffled(y, seed=1):
    n = len(y) // FRAME
    blocks = y[:n * FRAME].reshape(n, FRAME)
    order = np.random.default_rng(seed).permutation(n)
    return np.concatenate([blocks[order].ravel(), y[n * FRAME:]])


def dbfs(y):
    rms = np.sqrt(np.mean(y ** 2))
    peak = np.max(np.abs(y)) if len(y) else 0.0
    return (20 * np.log10(rms / 32768.0) if rms > 0 else -200.0,
            20 * np.log10(peak / 32768.0) if peak > 0 else -200.0)


def evaluate(tool, with_codec2=True):
    results = {"files": {}}
    with tempfile.TemporaryDirectory() as tmp:
        inputs = collect_inputs(tmp)
        if not inputs:
            raise SystemExit("no speech material found")
        for name, x in inputs:
            row = {}
            codecs = ["imbe"] + (["codec2"] if with_codec2 else [])
            for codec in codecs:
                try:
                    y = code(tool, codec, x, tmp, name)
                except subprocess.CalledProcessError:
                    if codec == "imbe":
                        raise
                    continue
                d = align(x, y)
                n = min(len(x), len(y) - d)
                xa, ya = x[:n], y[d:d + n]
                row[codec] = measure(xa, ya)
                row[codec]["delay"] = d
                if codec == "imbe":
                    row["shuffled"] = measure(xa, shuffled(ya))
            results["files"][name] = row
        silence = code(tool, "imbe", np.zeros(RATE * 2), tmp, "silence")
        rms, peak = dbfs(silence)
        results["silence"] = {"rms_dbfs": rms, "peak_dbfs": peak}
    summary = {}
    for key in ["imbe", "codec2", "shuffled"]:
        rows = [r[key] for r in results["files"].values() if key in r]
        if rows:
            summary[key] = {k: float(np.mean([r[k] for r in rows])) for k in ["lsd_db", "level_db", "tilt_db"]}
    results["mean"] = summary
    return results


def check(results):
    """Bounds a broken codec cannot meet. Returns a list of failures."""
    fails = []
    if results["silence"]["rms_dbfs"] >= -60.0:
        fails.append("silence output level %.1f dBFS, must be below -60" % results["silence"]["rms_dbfs"])
    for name, row in results["files"].items():
        m, s = row["imbe"], row["shuffled"]
        if abs(m["level_db"]) > 6.0:
            fails.append("%s: level %.1f dB off the input" % (name, m["level_db"]))
        if abs(m["tilt_db"]) > 6.0:
            fails.append("%s: low/high band balance %.1f dB off the input" % (name, m["tilt_db"]))
        if m["lsd_db"] > 0.6 * s["lsd_db"]:
            fails.append("%s: LSD %.2f dB not well below the shuffled control %.2f dB"
                         % (name, m["lsd_db"], s["lsd_db"]))
        if m["lsd_db"] > 8.0:
            fails.append("%s: LSD %.2f dB above 8 dB" % (name, m["lsd_db"]))
    return fails


def report(results):
    print("%-14s %8s %8s %8s %8s %8s %6s" % ("file", "imbe LSD", "c2 LSD", "shuf LSD", "level", "tilt", "delay"))
    for name, row in results["files"].items():
        m, s = row["imbe"], row["shuffled"]
        c2 = row.get("codec2", {}).get("lsd_db", float("nan"))
        print("%-14s %8.2f %8.2f %8.2f %8.2f %8.2f %6d" % (name, m["lsd_db"], c2, s["lsd_db"],
                                                           m["level_db"], m["tilt_db"], m["delay"]))
    for key, v in results["mean"].items():
        print("mean %-9s LSD %.2f dB, level %+.2f dB, band balance %+.2f dB" % (key, v["lsd_db"], v["level_db"], v["tilt_db"]))
    print("silence: rms %.1f dBFS, peak %.1f dBFS" % (results["silence"]["rms_dbfs"], results["silence"]["peak_dbfs"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True, help="path of imbe_codec_tool")
    ap.add_argument("--check", action="store_true", help="fail unless the bounds hold")
    ap.add_argument("--no-codec2", action="store_true", help="skip the Codec 2 baseline")
    ap.add_argument("--json", help="write the figures to this file")
    args = ap.parse_args()
    results = evaluate(args.tool, not args.no_codec2)
    report(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    if args.check:
        fails = check(results)
        for f in fails:
            print("FAIL:", f)
        return 1 if fails else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
