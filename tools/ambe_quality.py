#!/usr/bin/env python3
"""Speech round-trip measurements for the software D-STAR (AMBE) vocoder.

Uses the material and measures of speech_quality.py (log-spectral distance,
level and band balance of the aligned output on active-speech frames) and
codes the same input through:

  - ambe: our D-STAR encoder and decoder (gain quantised against the
    decoder's prediction);
  - ambe-direct-gain: the same with the gain index chosen nearest the target
    without the prediction;
  - imbe and codec2 (Codec 2 at 3200 bit/s) as baselines, through the IMBE
    tool;
  - a control made of the ambe output with its 20 ms frames shuffled.

It also measures the decoded level against the input for speech scaled to
-30, -20 and -10 dBFS and for a steady 500 Hz tone at those levels, with both
gain rules, the share of decoded samples at the decoder's limit (clipped), and
the output level of coded silence.

  ambe_quality.py --ambe-tool PATH/ambe_codec_tool --imbe-tool PATH/imbe_codec_tool
                  [--check] [--json FILE]

With --check the script exits non-zero unless the ambe figures meet bounds
that a broken codec cannot meet (see check()).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_quality as sq  # noqa: E402

LEVELS = (-30.0, -20.0, -10.0)
TONE_HZ = 500.0
# The decoder limits its samples to this magnitude.
LIMIT = 32760.0


def clipped(y):
    """Share of the samples at the decoder's limit."""
    return float(np.mean(np.abs(y) >= LIMIT)) if len(y) else 0.0


def active_rms_dbfs(x):
    """RMS level (dBFS) of the 20 ms frames within 30 dB of the loudest."""
    n = len(x) // sq.FRAME
    e = np.mean(x[:n * sq.FRAME].reshape(n, sq.FRAME) ** 2, axis=1)
    e = e[e > e.max() * 10 ** (-30 / 10)]
    return 10 * np.log10(np.mean(e) / 32768.0 ** 2)


def coded(tools, codec, x, tmp, tag):
    tool = tools["ambe"] if codec.startswith("ambe") else tools["imbe"]
    y = sq.code(tool, codec, x, tmp, tag)
    d = sq.align(x, y)
    n = min(len(x), len(y) - d)
    return x[:n], y[d:d + n], d


def evaluate(tools, with_codec2=True):
    results = {"files": {}, "levels": {}}
    with tempfile.TemporaryDirectory() as tmp:
        inputs = sq.collect_inputs(tmp)
        if not inputs:
            raise SystemExit("no speech material found")
        for name, x in inputs:
            row = {}
            codecs = ["ambe", "ambe-direct-gain", "imbe"] + (["codec2"] if with_codec2 else [])
            for codec in codecs:
                try:
                    xa, ya, d = coded(tools, codec, x, tmp, name)
                except subprocess.CalledProcessError:
                    if codec.startswith("ambe"):
                        raise
                    continue
                row[codec] = sq.measure(xa, ya)
                row[codec]["delay"] = d
                row[codec]["clipped"] = clipped(ya)
                if codec == "ambe":
                    row["shuffled"] = sq.measure(xa, sq.shuffled(ya))
            results["files"][name] = row

        # Level sweep: every speech input scaled to each level, and a tone.
        t = np.arange(sq.RATE * 2) / sq.RATE
        tone = np.sin(2 * np.pi * TONE_HZ * t)
        for target in LEVELS:
            entry = {}
            for codec in ("ambe", "ambe-direct-gain"):
                gains, clips = [], []
                for name, x in inputs:
                    xs = x * 10 ** ((target - active_rms_dbfs(x)) / 20)
                    xa, ya, _ = coded(tools, codec, xs, tmp, "%s_%d" % (name, target))
                    gains.append(sq.measure(xa, ya)["level_db"])
                    clips.append(clipped(ya))
                xt = tone * 32768.0 * 10 ** (target / 20) * np.sqrt(2)
                xa, ya, _ = coded(tools, codec, xt, tmp, "tone_%d" % target)
                # Steady state only: skip the first and last 0.2 s.
                cut = slice(sq.RATE // 5, len(ya) - sq.RATE // 5)
                tone_db = 10 * np.log10(np.mean(ya[cut] ** 2) / np.mean(xa[cut] ** 2))
                entry[codec] = {"speech_level_db": float(np.mean(gains)),
                                "speech_level_min_db": float(np.min(gains)),
                                "speech_level_max_db": float(np.max(gains)),
                                "speech_clipped_max": float(np.max(clips)),
                                "tone_level_db": float(tone_db)}
            results["levels"]["%d" % target] = entry

        silence = sq.code(tools["ambe"], "ambe", np.zeros(sq.RATE * 2), tmp, "silence")
        rms, peak = sq.dbfs(silence)
        results["silence"] = {"rms_dbfs": rms, "peak_dbfs": peak}
    summary = {}
    for key in ["ambe", "ambe-direct-gain", "imbe", "codec2", "shuffled"]:
        rows = [r[key] for r in results["files"].values() if key in r]
        if rows:
            summary[key] = {k: float(np.mean([r[k] for r in rows])) for k in ["lsd_db", "level_db", "tilt_db"]}
            if key.startswith("ambe"):
                summary[key]["clipped_max"] = float(np.max([r["clipped"] for r in rows]))
    results["mean"] = summary
    return results


def check(results):
    """Bounds a broken codec cannot meet. Returns a list of failures."""
    # The per-file bounds of speech_quality.py, applied to the ambe figures.
    view = {"silence": results["silence"],
            "files": {name: {"imbe": row["ambe"], "shuffled": row["shuffled"]}
                      for name, row in results["files"].items()}}
    fails = ["ambe " + f for f in sq.check(view)]
    levels = results["levels"]
    for target in ("-30", "-20"):
        e, direct = levels[target]["ambe"], levels[target]["ambe-direct-gain"]
        if abs(e["speech_level_db"]) > 2.0:
            fails.append("speech at %s dBFS: decoded level %+.1f dB off the input on average"
                         % (target, e["speech_level_db"]))
        if abs(e["speech_level_min_db"]) > 4.0 or abs(e["speech_level_max_db"]) > 4.0:
            fails.append("speech at %s dBFS: decoded level %+.1f..%+.1f dB off the input"
                         % (target, e["speech_level_min_db"], e["speech_level_max_db"]))
        if e["speech_clipped_max"] > 0.0:
            fails.append("speech at %s dBFS: %.2f %% of the decoded samples clipped"
                         % (target, 100 * e["speech_clipped_max"]))
        if abs(e["speech_level_db"]) >= abs(direct["speech_level_db"]):
            fails.append("speech at %s dBFS: level %+.1f dB no nearer than without the gain prediction (%+.1f dB)"
                         % (target, e["speech_level_db"], direct["speech_level_db"]))
    # Louder input is limited by the gain table's range but must still come out louder.
    out20 = -20 + levels["-20"]["ambe"]["speech_level_db"]
    out10 = -10 + levels["-10"]["ambe"]["speech_level_db"]
    if out10 < out20 + 3.0:
        fails.append("speech at -10 dBFS decodes at %.1f dBFS, not above the -20 dBFS input's %.1f dBFS"
                     % (out10, out20))
    return fails


def report(results):
    print("%-14s %8s %8s %8s %8s %8s %8s %8s %6s" % (
        "file", "ambe LSD", "dir LSD", "imbe LSD", "c2 LSD", "shuf LSD", "level", "tilt", "delay"))
    for name, row in results["files"].items():
        m, s = row["ambe"], row["shuffled"]

        def lsd(k):
            return row.get(k, {}).get("lsd_db", float("nan"))
        print("%-14s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %6d" % (
            name, m["lsd_db"], lsd("ambe-direct-gain"), lsd("imbe"), lsd("codec2"), s["lsd_db"],
            m["level_db"], m["tilt_db"], m["delay"]))
    for key, v in results["mean"].items():
        clip = ", clipped up to %.2f %%" % (100 * v["clipped_max"]) if "clipped_max" in v else ""
        print("mean %-17s LSD %.2f dB, level %+.2f dB, band balance %+.2f dB%s"
              % (key, v["lsd_db"], v["level_db"], v["tilt_db"], clip))
    print("decoded level against input (dB): speech mean [min..max] clipped (most of any file), %g Hz tone"
          % TONE_HZ)
    for target, entry in results["levels"].items():
        parts = []
        for codec in ("ambe", "ambe-direct-gain"):
            e = entry[codec]
            parts.append("%s speech %+.1f [%+.1f..%+.1f] clipped %.2f %% tone %+.1f" % (
                codec, e["speech_level_db"], e["speech_level_min_db"], e["speech_level_max_db"],
                100 * e["speech_clipped_max"], e["tone_level_db"]))
        print("  input %s dBFS: %s" % (target, "; ".join(parts)))
    print("silence: rms %.1f dBFS, peak %.1f dBFS" % (results["silence"]["rms_dbfs"], results["silence"]["peak_dbfs"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ambe-tool", required=True, help="path of ambe_codec_tool")
    ap.add_argument("--imbe-tool", required=True, help="path of imbe_codec_tool (IMBE and Codec 2 baselines)")
    ap.add_argument("--check", action="store_true", help="fail unless the bounds hold")
    ap.add_argument("--no-codec2", action="store_true", help="skip the Codec 2 baseline")
    ap.add_argument("--json", help="write the figures to this file")
    args = ap.parse_args()
    results = evaluate({"ambe": args.ambe_tool, "imbe": args.imbe_tool}, not args.no_codec2)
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
