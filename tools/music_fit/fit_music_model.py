#!/usr/bin/env python3
"""Fits the music detector's parameters on music, speech and noise made here.

Music comes from sox: melodies and chord progressions of sine, square,
triangle, sawtooth and plucked tones, some with added harmonics, a bass
line, drum-like noise bursts, tremolo, chorus or reverb; speech from
espeak-ng (British, Scottish, Caribbean and other English voices and a few
other languages, never the American voice the detector's tests use); noise
from sox (white, pink and brown noise, band-limited and blended). Each clip
gets a random level and some get a little noise beneath. Every random choice
comes from fixed seeds and the fitting runs on one thread, so a rerun writes
the same bytes.

The features are the detector's own: the C++ dumper built from this folder
(qovix_music_feature_dump) computes them from 16 kHz clips. The network
(normalised features, a tanh layer, a sigmoid output) is fitted on each
frame's label by Adam; the Markov filter's three settings are then chosen on
held-out clips by running the whole chain, the audio processing module's
smoothing included, so that music crosses its 0.75 threshold soon and speech
and noise stay far below it. The result is written as the C++ parameter
file.

  /usr/bin/python3 tools/music_fit/fit_music_model.py \\
      --dump build/dev/tools/music_fit/qovix_music_feature_dump \\
      --out media_engine2/qovix/modules/audio_processing/music/music_model.cc

Needs Debian's python3 with python3-numpy, espeak-ng and sox (all in
scripts/install-deps.sh). A few minutes on one core.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402  (after the thread settings on purpose)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vad_fit"))
import fit_vad_model  # noqa: E402  (the voice detector's fitting: its sentences)

RATE = 16000
FRAME = 320
FEATURES = 26
HIDDEN = 16
FRAMES_PER_SECOND = RATE // FRAME

# The voice detector's sentences, and a few more that hold vowels long.
SENTENCES = fit_vad_model.SENTENCES + [
    "Ooh, aah, mmm, well, hmm, I see, right, okay then.",
    "Sooo, we waited and waited and waited for a very long time.",
]
VOICES = ["en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-gb-x-gbclan", "en-gb-x-gbcwmd",
          "de", "fr", "es", "it"]
VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+f1", "+f2", "+f4", "+klatt"]
WAVES = ["sine", "square", "triangle", "sawtooth", "pluck"]
# Semitone steps of the scales melodies are drawn from.
SCALES = [[0, 2, 4, 5, 7, 9, 11], [0, 2, 3, 5, 7, 8, 10], [0, 2, 4, 7, 9]]
CHORDS = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 10], [0, 3, 7, 10], [0, 5, 7], [0, 4, 7, 11]]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sox_raw(work, name, effects):
    raw = os.path.join(work, name + ".raw")
    run(["sox", "-R", "-n", "-r", str(RATE), "-b", "16", "-e", "signed-integer", "-t", "raw", raw]
        + effects)
    return np.fromfile(raw, dtype="<i2").astype(np.float64)


def level_dbfs(x):
    return 10 * np.log10(np.mean(x ** 2) / 32768.0 ** 2 + 1e-20)


def at_level(x, db):
    return x * 10 ** ((db - level_dbfs(x)) / 20)


def hz(midi):
    return 440.0 * 2 ** ((midi - 69) / 12.0)


def tone(work, name, seconds, wave, freqs, harmonics):
    """One note or chord: each frequency (with its added harmonics) a tone of
    the wave, mixed down, with a short fade."""
    synth = []
    for f in freqs:
        synth += [wave, "%.2f" % f]
        for k, _ in harmonics:
            if f * k < RATE / 2 - 200:
                synth += ["sine", "%.2f" % (f * k)]
    fade = min(0.03, seconds / 4)
    x = sox_raw(work, name, ["synth", "%.3f" % seconds] + synth + ["remix", "-", "fade", "q",
                                                                   str(fade), "%.3f" % seconds,
                                                                   str(fade)])
    return x


def music_clip(work, index, rng):
    seconds = rng.uniform(4.0, 8.0)
    kind = int(rng.integers(3))  # melody, chords, both
    wave = WAVES[int(rng.integers(len(WAVES)))]
    harmonics = [(2, 0), (3, 0)] if rng.random() < 0.4 else []
    root = int(rng.integers(48, 67))
    scale = SCALES[int(rng.integers(len(SCALES)))]
    length = int(seconds * RATE)
    out = np.zeros(length)
    n = 0
    if kind in (0, 2):
        at = 0
        beat = rng.uniform(0.12, 0.5)
        while at < length:
            steps = scale[int(rng.integers(len(scale)))] + 12 * int(rng.integers(0, 2))
            dur = beat * float(rng.choice([1, 1, 2, 0.5]))
            x = tone(work, "m%d_%d" % (index, n), dur, wave, [hz(root + 12 + steps)], harmonics)
            n += 1
            out[at: at + len(x)] += x[: max(0, min(len(x), length - at))]
            at += len(x)
    if kind in (1, 2):
        at = 0
        chord_wave = WAVES[int(rng.integers(len(WAVES)))]
        while at < length:
            chord = CHORDS[int(rng.integers(len(CHORDS)))]
            base = root + scale[int(rng.integers(len(scale)))]
            dur = rng.uniform(0.5, 2.0)
            x = tone(work, "c%d_%d" % (index, n), dur, chord_wave, [hz(base + s) for s in chord], [])
            n += 1
            gain = 0.5 if kind == 2 else 1.0
            out[at: at + len(x)] += gain * x[: max(0, min(len(x), length - at))]
            at += len(x)
    if rng.random() < 0.3:
        # A bass line of long notes.
        at = 0
        while at < length:
            dur = rng.uniform(0.4, 1.2)
            x = tone(work, "b%d_%d" % (index, n), dur, "sine", [hz(root - 12)], [(2, 0)])
            n += 1
            out[at: at + len(x)] += 0.6 * x[: max(0, min(len(x), length - at))]
            at += len(x)
    if rng.random() < 0.3:
        # Drum-like bursts of noise on the beat.
        burst = sox_raw(work, "d%d" % index, ["synth", "0.08", "whitenoise", "fade", "q", "0.002",
                                              "0.08", "0.07"])
        period = int(rng.uniform(0.25, 0.6) * RATE)
        for at in range(0, length - len(burst), period):
            out[at: at + len(burst)] += rng.uniform(0.3, 1.0) * burst * (np.std(out) + 1) / (
                np.std(burst) + 1)
    effect = rng.integers(0, 4)
    if effect:
        raw = os.path.join(work, "fx%d.raw" % index)
        np.clip(at_level(out, -20.0), -32768, 32767).astype("<i2").tofile(raw)
        fx = {1: ["tremolo", "%.1f" % rng.uniform(3, 7), "40"],
              2: ["chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t"],
              3: ["reverb", "%d" % int(rng.integers(20, 70))]}[int(effect)]
        out_raw = os.path.join(work, "fxo%d.raw" % index)
        fmt = ["-r", str(RATE), "-b", "16", "-e", "signed-integer", "-c", "1", "-t", "raw"]
        run(["sox", "-R"] + fmt + [raw] + fmt + [out_raw] + fx)
        out = np.fromfile(out_raw, dtype="<i2").astype(np.float64)
    return out


def speech_clip(work, index, rng):
    text = " ".join(SENTENCES[int(i)] for i in rng.choice(len(SENTENCES), size=2, replace=False))
    voice = VOICES[int(rng.integers(len(VOICES)))] + VARIANTS[int(rng.integers(len(VARIANTS)))]
    wav = os.path.join(work, "s%d.wav" % index)
    raw = os.path.join(work, "s%d.raw" % index)
    run(["espeak-ng", "-v", voice, "-s", str(int(rng.integers(120, 200))), "-p",
         str(int(rng.integers(20, 80))), "-w", wav, text])
    run(["sox", "-R", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
         "raw", raw])
    return np.fromfile(raw, dtype="<i2").astype(np.float64)


def noise_clip(work, index, rng):
    kind = ["whitenoise", "pinknoise", "brownnoise"][int(rng.integers(3))]
    filt = [[], ["sinc", "300-3400"], ["lowpass", "1000"], ["highpass", "2000"]][
        int(rng.integers(4))]
    return sox_raw(work, "n%d" % index, ["synth", "%.2f" % rng.uniform(3, 6), kind] + filt)


def dump(dumper, work, name, signal):
    raw = os.path.join(work, name + ".in.raw")
    out = os.path.join(work, name + ".f32")
    np.clip(np.round(signal), -32768, 32767).astype("<i2").tofile(raw)
    run([dumper, raw, out])
    records = np.fromfile(out, dtype="<f4").reshape(-1, FEATURES + 1).astype(np.float64)
    return records[:, 1:], records[:, 0]


def make_set(dumper, work, rng, counts, tag):
    """Clips of each class, each with a level and maybe noise beneath; the
    features, activity and label of every frame, clip by clip."""
    clips = []
    makers = [(1.0, music_clip), (0.0, speech_clip), (0.0, noise_clip)]
    for (label, maker), count in zip(makers, counts):
        for i in range(count):
            x = maker(work, len(clips), rng)
            x = at_level(x, rng.uniform(-45.0, -12.0))
            if label == 1.0 or maker is speech_clip:
                if rng.random() < 0.4:
                    noise = noise_clip(work, 100000 + len(clips), rng)
                    noise = np.resize(noise, len(x))
                    x = x + at_level(noise, level_dbfs(x) - rng.uniform(15.0, 35.0))
            # Some silence around each clip.
            pad = np.zeros(int(rng.integers(5, 40)) * FRAME)
            x = np.concatenate([pad, x, pad])
            feats, activity = dump(dumper, work, "%s_%d" % (tag, len(clips)), x)
            clips.append((feats, activity, label))
    return clips


def sigmoid(x):
    return 0.5 + 0.5 * np.tanh(0.5 * x)


def fit_network(train, seed, epochs=60):
    x = np.concatenate([f for f, a, _ in train])
    act = np.concatenate([a for _, a, _ in train])
    y = np.concatenate([np.full(len(f), l) for f, _, l in train])
    keep = act > 0.5
    x, y = x[keep], y[keep]
    mean = x.mean(axis=0)
    scale = 1.0 / (x.std(axis=0) + 1e-3)
    xn = (x - mean) * scale
    # Classes weigh alike whatever their frame counts.
    w = np.where(y > 0.5, 0.5 / max(y.mean(), 1e-3), 0.5 / max(1 - y.mean(), 1e-3))
    rng = np.random.default_rng(seed)
    p = {"W1": rng.normal(0, 0.3, (HIDDEN, FEATURES)), "b1": np.zeros(HIDDEN),
         "w2": rng.normal(0, 0.3, HIDDEN), "b2": np.zeros(1)}
    moments = {k: (np.zeros_like(v), np.zeros_like(v)) for k, v in p.items()}
    step = 0
    for epoch in range(epochs):
        order = rng.permutation(len(xn))
        rate = 0.01 if epoch < epochs * 0.6 else 0.003
        total = 0.0
        for start in range(0, len(order), 256):
            idx = order[start: start + 256]
            xb, yb, wb = xn[idx], y[idx], w[idx]
            h = np.tanh(xb @ p["W1"].T + p["b1"])
            o = sigmoid(h @ p["w2"] + p["b2"][0])
            total += -(wb * (yb * np.log(o + 1e-7) + (1 - yb) * np.log(1 - o + 1e-7))).sum()
            do = (o - yb) * wb / wb.sum()
            g = {"w2": h.T @ do, "b2": np.array([do.sum()])}
            dh = np.outer(do, p["w2"]) * (1 - h * h)
            g["W1"] = dh.T @ xb + 1e-4 * p["W1"]
            g["b1"] = dh.sum(axis=0)
            step += 1
            for k in p:
                m, v = moments[k]
                m *= 0.9
                m += 0.1 * g[k]
                v *= 0.999
                v += 0.001 * g[k] ** 2
                p[k] -= rate * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)
        if epoch % 10 == 0 or epoch == epochs - 1:
            print("epoch %3d loss %.1f" % (epoch, total), flush=True)
    return mean, scale, p


def network(model, feats):
    mean, scale, p = model
    h = np.tanh(((feats - mean) * scale) @ p["W1"].T + p["b1"])
    return sigmoid(h @ p["w2"] + p["b2"][0])


def chain(model, filt, feats, activity):
    """The core's filtered probability and the processing module's smoothed
    one per frame, as the C++ computes them (from a fresh start)."""
    switch, exponent, floor = filt
    answers = network(model, feats)
    music = 0.625
    smoothed = 0.0
    out = np.zeros(len(feats))
    for t in range(len(feats)):
        if t > 3:
            a = min(1 - floor, max(floor, answers[t]))
            e = exponent * activity[t]
            prior = music * (1 - switch) + (1 - music) * switch
            fm = prior * a ** e
            fo = (1 - prior) * (1 - a) ** e
            music = fm / (fm + fo)
        d = music * activity[t]
        if d <= smoothed:
            smoothed = 0.985 * smoothed + 0.015 * d
        elif d <= 0.9:
            smoothed = 0.995 * smoothed + 0.005 * d
        else:
            w = 2.795 - 2 * d
            smoothed = w * smoothed + (1 - w) * d
        out[t] = min(smoothed, 1.0)
    return out


def score(model, filt, clips):
    """Seconds until each music clip crosses 0.75 (its whole length when it
    does not) and the highest smoothed value over speech and noise."""
    worst_cross = 0.0
    crossings = []
    highest = 0.0
    for feats, activity, label in clips:
        p = chain(model, filt, feats, activity)
        if label > 0.5:
            above = np.nonzero(p > 0.75)[0]
            cross = (above[0] if len(above) else len(p)) / FRAMES_PER_SECOND
            crossings.append(cross)
            worst_cross = max(worst_cross, cross)
        else:
            highest = max(highest, p.max())
    return worst_cross, float(np.median(crossings)), highest


def write_cc(path, model, filt, report):
    mean, scale, p = model

    def row(values):
        return "{" + ", ".join("%.7gf" % v for v in values) + "}"

    lines = [
        "// The music detector's parameters, written by tools/music_fit/fit_music_model.py",
        "// (do not edit by hand): fitted on sox-made music against espeak-ng speech",
        "// and sox noise through the detector's own features.",
    ] + ["// " + line for line in textwrap.wrap(report, 97)] + [
        "",
        '#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"',
        "",
        "namespace webrtc {",
        "",
        "// clang-format off",
        "const MusicModel& musicModel() {",
        "  static const MusicModel kModel = {",
        "    " + row(mean) + ",",
        "    " + row(scale) + ",",
        "    {{",
    ]
    for h in range(HIDDEN):
        lines.append("      " + row(p["W1"][h]) + ",")
    lines += [
        "    }},",
        "    " + row(p["b1"]) + ",",
        "    " + row(p["w2"]) + ",",
        "    %.7gf," % p["b2"][0],
        "    %.7gf, %.7gf, %.7gf," % filt,
        "  };",
        "  return kModel;",
        "}",
        "// clang-format on",
        "",
        "}  // namespace webrtc",
        "",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    rng = np.random.default_rng(20240611)
    with tempfile.TemporaryDirectory() as work:
        train = make_set(args.dump, work, rng, (90, 90, 30), "t")
        valid = make_set(args.dump, work, rng, (24, 24, 9), "v")
    model = fit_network(train, seed=7)
    answers = [(network(model, f), a, l) for f, a, l in valid]
    hits = [((o > 0.5) == (l > 0.5))[a > 0.5].mean() for o, a, l in answers]
    print("validation frame accuracy %.3f" % np.mean(hits), flush=True)
    best = None
    for switch in (0.002, 0.005, 0.01, 0.02):
        for exponent in (0.2, 0.3, 0.5, 0.7, 1.0):
            for floor in (0.02, 0.05, 0.1):
                filt = (switch, exponent, floor)
                worst, median, highest = score(model, filt, valid)
                # Music within 3 s everywhere, speech and noise below 0.5 with
                # the widest margin.
                ok = worst <= 3.0 and highest < 0.5
                key = (ok, -highest - 0.05 * worst)
                if best is None or key > best[0]:
                    best = (key, filt, worst, median, highest)
    _, filt, worst, median, highest = best
    report = ("Held-out clips: music crosses 0.75 after %.2f s (the median; %.2f s at worst); "
              "speech and noise stay below %.2f. Filter %s." % (median, worst, highest, filt))
    print(report)
    write_cc(args.out, model, filt, report)


if __name__ == "__main__":
    main()
