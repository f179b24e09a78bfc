#!/usr/bin/env python3
"""Speech round-trip measurements for the software AMBE vocoders.

Uses the material and measures of speech_quality.py (log-spectral distance,
level and band balance of the aligned output on active-speech frames) and
codes the same input through:

  - ambe: our D-STAR encoder and decoder (gain quantised against the
    decoder's prediction);
  - ambe-direct-gain: the same with the gain index chosen nearest the target
    without the prediction;
  - ambe2450: our AMBE+2 encoder and decoder over 7-byte frames;
  - ambe2450-fec: the same over the 9-byte frames with error protection
    (must give the same samples);
  - ambe2450-ref-gain: AMBE+2 with the gain adjustment the reference vectors
    were made with, for comparison;
  - imbe and codec2 (Codec 2 at 3200 bit/s) as baselines, through the IMBE
    tool;
  - controls made of the ambe and ambe2450 outputs with their 20 ms frames
    shuffled.

It also measures the decoded level against the input for speech scaled to
-30, -20 and -10 dBFS and for a steady 500 Hz tone at those levels, the share
of decoded samples at the decoder's limit (clipped), and the output level of
coded silence.

  ambe_quality.py --ambe-tool PATH/ambe_codec_tool --imbe-tool PATH/imbe_codec_tool
                  [--check] [--json FILE]

With --check the script exits non-zero unless the ambe and ambe2450 figures
meet bounds that a broken codec cannot meet (see check()).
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
# The decoders limit their samples to this magnitude.
LIMIT = 32760.0
# The codecs under test, each with its shuffled control.
CHECKED = ("ambe", "ambe2450")
FILE_CODECS = ("ambe", "ambe-direct-gain", "ambe2450", "ambe2450-fec", "ambe2450-ref-gain", "imbe", "codec2")
LEVEL_CODECS = ("ambe", "ambe-direct-gain", "ambe2450", "ambe2450-ref-gain")


def shuffled_key(codec):
    return "shuffled" if codec == "ambe" else codec + "-shuffled"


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
    results = {"files": {}, "levels": {}, "silence": {}}
    with tempfile.TemporaryDirectory() as tmp:
        inputs = sq.collect_inputs(tmp)
        if not inputs:
            raise SystemExit("no speech material found")
        for name, x in inputs:
            row = {}
            outputs = {}
            for codec in FILE_CODECS:
                if codec == "codec2" and not with_codec2:
                    continue
                try:
                    xa, ya, d = coded(tools, codec, x, tmp, name)
                except subprocess.CalledProcessError:
                    if codec.startswith("ambe"):
                        raise
                    continue
                outputs[codec] = ya
                row[codec] = sq.measure(xa, ya)
                row[codec]["delay"] = d
                row[codec]["clipped"] = clipped(ya)
                if codec in CHECKED:
                    row[shuffled_key(codec)] = sq.measure(xa, sq.shuffled(ya))
            # The protected frames carry the same bits: the samples must agree.
            row["ambe2450-fec"]["same_as_ambe2450"] = bool(
                np.array_equal(outputs["ambe2450"], outputs["ambe2450-fec"]))
            results["files"][name] = row

        # Level sweep: every speech input scaled to each level, and a tone.
        t = np.arange(sq.RATE * 2) / sq.RATE
        tone = np.sin(2 * np.pi * TONE_HZ * t)
        for target in LEVELS:
            entry = {}
            for codec in LEVEL_CODECS:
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

        for codec in CHECKED:
            silence = sq.code(tools["ambe"], codec, np.zeros(sq.RATE * 2), tmp, "silence")
            rms, peak = sq.dbfs(silence)
            results["silence"][codec] = {"rms_dbfs": rms, "peak_dbfs": peak}
    summary = {}
    keys = list(FILE_CODECS) + [shuffled_key(c) for c in CHECKED]
    for key in keys:
        rows = [r[key] for r in results["files"].values() if key in r]
        if rows:
            summary[key] = {k: float(np.mean([r[k] for r in rows])) for k in ["lsd_db", "level_db", "tilt_db"]}
            if key in FILE_CODECS and key.startswith("ambe"):
                summary[key]["clipped_max"] = float(np.max([r["clipped"] for r in rows]))
    results["mean"] = summary
    return results


def check_codec(results, codec):
    """The bounds of one codec under test (ambe or ambe2450)."""
    # The per-file bounds of speech_quality.py, applied to the codec's figures.
    view = {"silence": results["silence"][codec],
            "files": {name: {"imbe": row[codec], "shuffled": row[shuffled_key(codec)]}
                      for name, row in results["files"].items()}}
    fails = sq.check(view)
    levels = results["levels"]
    for target in ("-30", "-20"):
        e = levels[target][codec]
        if abs(e["speech_level_db"]) > 2.0:
            fails.append("speech at %s dBFS: decoded level %+.1f dB off the input on average"
                         % (target, e["speech_level_db"]))
        if abs(e["speech_level_min_db"]) > 4.0 or abs(e["speech_level_max_db"]) > 4.0:
            fails.append("speech at %s dBFS: decoded level %+.1f..%+.1f dB off the input"
                         % (target, e["speech_level_min_db"], e["speech_level_max_db"]))
        if e["speech_clipped_max"] > 0.0:
            fails.append("speech at %s dBFS: %.2f %% of the decoded samples clipped"
                         % (target, 100 * e["speech_clipped_max"]))
    # Louder input is limited by the gain table's range but must still come out louder.
    out20 = -20 + levels["-20"][codec]["speech_level_db"]
    out10 = -10 + levels["-10"][codec]["speech_level_db"]
    if out10 < out20 + 3.0:
        fails.append("speech at -10 dBFS decodes at %.1f dBFS, not above the -20 dBFS input's %.1f dBFS"
                     % (out10, out20))
    return [codec + " " + f for f in fails]


def check(results):
    """Bounds a broken codec cannot meet. Returns a list of failures."""
    fails = []
    for codec in CHECKED:
        fails += check_codec(results, codec)
    levels = results["levels"]
    for target in ("-30", "-20"):
        e, direct = levels[target]["ambe"], levels[target]["ambe-direct-gain"]
        if abs(e["speech_level_db"]) >= abs(direct["speech_level_db"]):
            fails.append("ambe speech at %s dBFS: level %+.1f dB no nearer than without the gain prediction (%+.1f dB)"
                         % (target, e["speech_level_db"], direct["speech_level_db"]))
    for name, row in results["files"].items():
        if not row["ambe2450-fec"]["same_as_ambe2450"]:
            fails.append("ambe2450-fec %s: the protected frames decode otherwise than the 7-byte frames" % name)
    return fails


def report(results):
    columns = [("ambe LSD", "ambe"), ("dir LSD", "ambe-direct-gain"), ("a2 LSD", "ambe2450"),
               ("a2ref LSD", "ambe2450-ref-gain"), ("imbe LSD", "imbe"), ("c2 LSD", "codec2"),
               ("shuf LSD", "shuffled"), ("a2shuf LSD", "ambe2450-shuffled")]
    print("%-14s" % "file" + "".join(" %10s" % c for c, _ in columns)
          + " %8s %8s %8s %8s %6s %6s" % ("level", "a2 level", "tilt", "a2 tilt", "delay", "a2 del"))
    for name, row in results["files"].items():
        m, a = row["ambe"], row["ambe2450"]

        def lsd(k):
            return row.get(k, {}).get("lsd_db", float("nan"))
        print("%-14s" % name + "".join(" %10.2f" % lsd(k) for _, k in columns)
              + " %8.2f %8.2f %8.2f %8.2f %6d %6d" % (m["level_db"], a["level_db"], m["tilt_db"], a["tilt_db"],
                                                     m["delay"], a["delay"]))
    for key, v in results["mean"].items():
        clip = ", clipped up to %.2f %%" % (100 * v["clipped_max"]) if "clipped_max" in v else ""
        print("mean %-19s LSD %.2f dB, level %+.2f dB, band balance %+.2f dB%s"
              % (key, v["lsd_db"], v["level_db"], v["tilt_db"], clip))
    same = all(row["ambe2450-fec"]["same_as_ambe2450"] for row in results["files"].values())
    print("ambe2450-fec output %s the ambe2450 output" % ("equals" if same else "DIFFERS FROM"))
    print("decoded level against input (dB): speech mean [min..max] clipped (most of any file), %g Hz tone"
          % TONE_HZ)
    for target, entry in results["levels"].items():
        print("  input %s dBFS:" % target)
        for codec in LEVEL_CODECS:
            e = entry[codec]
            print("    %-18s speech %+.1f [%+.1f..%+.1f] clipped %.2f %% tone %+.1f" % (
                codec, e["speech_level_db"], e["speech_level_min_db"], e["speech_level_max_db"],
                100 * e["speech_clipped_max"], e["tone_level_db"]))
    for codec, s in results["silence"].items():
        print("silence %-9s rms %.1f dBFS, peak %.1f dBFS" % (codec + ":", s["rms_dbfs"], s["peak_dbfs"]))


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
