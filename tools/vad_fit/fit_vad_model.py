#!/usr/bin/env python3
"""Fits the voice detector's parameter set on speech and noise made here.

Speech comes from espeak-ng (British, Scottish, Caribbean and other English
voices with their variants; never the American voice or the sentences the
detector's tests hold out), noise from sox (white and brown noise and
white noise through band, low and high pass filters, and blends of white
and brown noise; the tests hold out pink noise). Every random
choice comes from fixed seeds and the network is fitted on one thread, so a
rerun writes the same bytes.

The features are the detector's own: the C++ dumper built from this folder
(qovix_vad_feature_dump) computes them from 48 kHz mixes. The whole network
(dense tanh layer, GRU, sigmoid output) is fitted by back-propagation through
time, with every parameter kept inside the 8-bit range (-128..127) / 256,
then rounded to that grid and written as the C++ parameter block.

  /usr/bin/python3 tools/vad_fit/fit_vad_model.py \\
      --dump build/ci/tools/vad_fit/qovix_vad_feature_dump \\
      --out media_engine2/qovix/modules/audio_processing/agc2/vad_stand_in_model.cc

Needs Debian's python3 with python3-numpy, espeak-ng and sox (all in
scripts/install-deps.sh). About four minutes on one core.
"""

import argparse
import os
import subprocess
import sys
import tempfile

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np  # noqa: E402  (after the thread settings on purpose)

RATE = 48000
FRAME = RATE // 100
FEATURES = 42
INPUT_UNITS = 24
GRU_UNITS = 24
SIZE = FEATURES * INPUT_UNITS + INPUT_UNITS + 2 * INPUT_UNITS * 3 * GRU_UNITS + 3 * GRU_UNITS + GRU_UNITS + 1
assert SIZE == 4585
LOW = -128 / 256.0
HIGH = 127 / 256.0

SENTENCES = [
    "A bright morning light fell across the kitchen table.",
    "Please bring the blue folder to the meeting room.",
    "We walked along the river until the sun went down.",
    "The children laughed at the little dog chasing its tail.",
    "Turn left at the second corner and look for the red door.",
    "My brother repaired the old bicycle in one afternoon.",
    "Several birds were singing in the tall trees outside.",
    "The train to the coast leaves at a quarter past nine.",
    "She wrote a long letter to her friend in the mountains.",
    "Our team finished the project a week before the deadline.",
    "The soup needs a little more salt and some fresh pepper.",
    "Heavy rain kept everyone indoors for most of the weekend.",
    "He counted the coins twice before putting them away.",
    "The museum opens early on Tuesdays and closes late on Fridays.",
    "Could you read the numbers on that sign for me?",
    "Warm bread and strong coffee made the visitors happy.",
    "The engineer measured every cable before the test began.",
    "Autumn leaves covered the path through the park.",
    "Nobody expected the concert to sell out so quickly.",
    "Write your name at the top of every page, please.",
    "The fisherman mended his nets while the boats came in.",
    "Five hundred people watched the race from the bridge.",
    "I forgot my umbrella on the bus this morning.",
    "The garden behind the house is full of roses and mint.",
    "Move the chairs closer to the window before the guests arrive.",
    "A cold wind blew over the hills all night long.",
    "They painted the fence white and the gate green.",
    "Every evening the old man fed the ducks by the pond.",
    "Keep the receipt in case the shoes do not fit.",
    "The library will be closed for repairs next month.",
    "Thunder rolled over the valley as the storm approached.",
    "Lunch is served in the main hall from noon until two.",
]
VALIDATION_SENTENCES = 4  # the last ones, kept out of the fit

VOICES = ["en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-gb-x-gbclan", "en-gb-x-gbcwmd"]
VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+m5", "+f1", "+f2", "+f4", "+f5", "+klatt"]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def speak(work, index, text, rng):
    voice = VOICES[index % len(VOICES)] + VARIANTS[int(rng.integers(len(VARIANTS)))]
    speed = str(int(rng.integers(130, 190)))
    pitch = str(int(rng.integers(25, 75)))
    wav = os.path.join(work, "s%02d.wav" % index)
    raw = os.path.join(work, "s%02d.raw" % index)
    run(["espeak-ng", "-v", voice, "-s", speed, "-p", pitch, "-w", wav, text])
    run(["sox", "-R", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw])
    return read_raw(raw)


def make_noise(work, kind, seconds):
    raw = os.path.join(work, "n_%s.raw" % kind)
    synth = ["brownnoise"] if kind == "brown" else ["whitenoise"]
    effects = {"white": [], "brown": [], "band": ["sinc", "300-3400"], "low": ["lowpass", "1000"],
               "high": ["highpass", "2000"]}[kind]
    run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
         raw, "synth", str(seconds)] + synth + ["vol", "0.3"] + effects)
    return read_raw(raw)


NOISE_KINDS = ["white", "brown", "band", "low", "high"]


def noise_part(noises, kind, length, rng):
    """`length` samples of one noise kind; "blend" mixes white and brown
    noise, each at unit power, in a random ratio."""
    if kind == "blend":
        w = rng.uniform(0.05, 0.95)
        white = noise_part(noises, "white", length, rng)
        brown = noise_part(noises, "brown", length, rng)
        return np.sqrt(w) * white / np.std(white) + np.sqrt(1 - w) * brown / np.std(brown)
    noise = noises[kind]
    start = int(rng.integers(0, len(noise) - length))
    return noise[start: start + length]


def speech_labels(speech):
    # Same rule as the tests: a frame is speech within 30 dB of the loud ones.
    frames = len(speech) // FRAME
    power = (speech[: frames * FRAME].reshape(frames, FRAME) ** 2).sum(axis=1)
    loud = np.sort(power)[frames * 95 // 100]
    return (power >= loud / 1000).astype(np.float64)


def level_dbfs(x):
    return 10 * np.log10(np.mean(x ** 2) / 32768.0 ** 2 + 1e-20)


def dump_features(dump, work, name, signal):
    raw = os.path.join(work, name + ".raw")
    out = os.path.join(work, name + ".f32")
    np.clip(np.round(signal), -32768, 32767).astype("<i2").tofile(raw)
    run([dump, raw, out])
    records = np.fromfile(out, dtype="<f4").reshape(-1, FEATURES + 1).astype(np.float64)
    return records[:, 1:], records[:, 0] > 0.5


def make_examples(dump, work, utterances, noises, rng, name):
    """Mixes each utterance with pauses, a level and a noise; returns
    (features, silent, labels) sequences."""
    examples = []
    for k, speech in enumerate(utterances):
        pad = np.zeros(int(rng.integers(20, 60)) * FRAME)
        tail = np.zeros(int(rng.integers(20, 60)) * FRAME)
        clean = np.concatenate([pad, speech, tail])
        clean = clean[: len(clean) // FRAME * FRAME]
        labels = speech_labels(clean)
        active = np.repeat(labels > 0, FRAME)
        target = rng.uniform(-45.0, -12.0)
        clean *= 10 ** ((target - level_dbfs(clean[active])) / 20)
        for variant in range(3):
            kinds = NOISE_KINDS + ["blend", "blend", "none"]
            kind = kinds[int(rng.integers(len(kinds)))] if variant else "none"
            mix = clean.copy()
            if kind != "none":
                segment = noise_part(noises, kind, len(clean), rng)
                snr = rng.uniform(3.0, 30.0)
                segment = segment * 10 ** ((target - snr - level_dbfs(segment)) / 20)
                mix += segment
            feats, silent = dump_features(dump, work, "%s_%02d_%d" % (name, k, variant), mix)
            n = min(len(feats), len(labels))
            examples.append((feats[:n], silent[:n], labels[:n]))
    # Noise alone at levels from faint to loud, speech label 0.
    for k, kind in enumerate((NOISE_KINDS + ["blend"] * 3) * 3):
        length = int(rng.integers(300, 600)) * FRAME
        segment = noise_part(noises, kind, length, rng)
        segment = segment * 10 ** ((rng.uniform(-75.0, -8.0) - level_dbfs(segment)) / 20)
        feats, silent = dump_features(dump, work, "%s_noise_%02d" % (name, k), segment)
        examples.append((feats, silent, np.zeros(len(feats))))
    return examples


def sigmoid(x):
    return 0.5 + 0.5 * np.tanh(0.5 * x)


class Network:
    def __init__(self, rng):
        def init(rows, cols, scale):
            return rng.uniform(-scale, scale, size=(rows, cols))

        self.p = {
            "Wi": init(FEATURES, INPUT_UNITS, 0.15),
            "bi": np.zeros(INPUT_UNITS),
            "W": init(INPUT_UNITS, 3 * GRU_UNITS, 0.3),
            "R": init(GRU_UNITS, 3 * GRU_UNITS, 0.3),
            "b": np.zeros(3 * GRU_UNITS),
            "wo": init(GRU_UNITS, 1, 0.3)[:, 0],
            "bo": np.zeros(1),
        }

    def forward(self, x, alive, keep=False):
        """x: (T, B, 42); alive: (T, B) 0 on silent frames. Returns y (T, B)."""
        p = self.p
        T, B, _ = x.shape
        G = GRU_UNITS
        h = np.zeros((B, G))
        ys = np.zeros((T, B))
        cache = []
        for t in range(T):
            u = np.tanh(x[t] @ p["Wi"] + p["bi"])
            gu = u @ p["W"] + p["b"]
            gh = h @ p["R"]
            z = sigmoid(gu[:, :G] + gh[:, :G])
            r = sigmoid(gu[:, G:2 * G] + gh[:, G:2 * G])
            c_pre = gu[:, 2 * G:] + (r * h) @ p["R"][:, 2 * G:]
            c = np.maximum(c_pre, 0.0)
            h_new = (z * h + (1 - z) * c) * alive[t][:, None]
            ys[t] = sigmoid(h_new @ p["wo"] + p["bo"][0]) * alive[t]
            if keep:
                cache.append((u, h, z, r, c_pre, c, h_new))
            h = h_new
        return ys, cache

    def loss_and_grads(self, x, alive, labels, weights):
        p = self.p
        G = GRU_UNITS
        y, cache = self.forward(x, alive, keep=True)
        eps = 1e-7
        w = weights * alive
        total = w.sum()
        loss = -(w * (labels * np.log(y + eps) + (1 - labels) * np.log(1 - y + eps))).sum() / total
        g = {k: np.zeros_like(v) for k, v in p.items()}
        dh_next = np.zeros((x.shape[1], G))
        for t in reversed(range(x.shape[0])):
            u, h, z, r, c_pre, c, h_new = cache[t]
            dy = (y[t] - labels[t]) * w[t] / total
            g["wo"] += h_new.T @ dy
            g["bo"][0] += dy.sum()
            dh = (dh_next + dy[:, None] * p["wo"][None, :]) * alive[t][:, None]
            dz = dh * (h - c)
            dc = dh * (1 - z)
            dh_prev = dh * z
            dc_pre = dc * (c_pre > 0)
            rh = r * h
            g["R"][:, 2 * G:] += rh.T @ dc_pre
            drh = dc_pre @ p["R"][:, 2 * G:].T
            dr = drh * h
            dh_prev += drh * r
            dz_pre = dz * z * (1 - z)
            dr_pre = dr * r * (1 - r)
            dgates = np.concatenate([dz_pre, dr_pre, dc_pre], axis=1)
            g["W"] += u.T @ dgates
            g["b"] += dgates.sum(axis=0)
            g["R"][:, :2 * G] += h.T @ np.concatenate([dz_pre, dr_pre], axis=1)
            dh_prev += np.concatenate([dz_pre, dr_pre], axis=1) @ p["R"][:, :2 * G].T
            du = dgates @ p["W"].T
            da = du * (1 - u * u)
            g["Wi"] += x[t].T @ da
            g["bi"] += da.sum(axis=0)
            dh_next = dh_prev
        return loss, g

    def block(self):
        p = self.p
        parts = [p["Wi"].ravel(), p["bi"], p["W"].ravel(), p["R"].ravel(), p["b"], p["wo"], p["bo"]]
        flat = np.concatenate(parts)
        assert flat.size == SIZE
        return np.clip(np.round(flat * 256.0), -128, 127).astype(np.int8)

    def load_block(self, block):
        values = block.astype(np.float64) / 256.0
        at = 0
        for key, shape in [("Wi", (FEATURES, INPUT_UNITS)), ("bi", (INPUT_UNITS,)),
                           ("W", (INPUT_UNITS, 3 * GRU_UNITS)), ("R", (GRU_UNITS, 3 * GRU_UNITS)),
                           ("b", (3 * GRU_UNITS,)), ("wo", (GRU_UNITS,)), ("bo", (1,))]:
            n = int(np.prod(shape))
            self.p[key] = values[at: at + n].reshape(shape).copy()
            at += n


def batches(examples, length, rng):
    """Cuts the sequences into windows of `length` frames, shuffled."""
    windows = []
    for feats, silent, labels in examples:
        for start in range(0, len(feats), length // 2):
            end = min(start + length, len(feats))
            if end - start < length // 2:
                break
            windows.append((feats[start:end], silent[start:end], labels[start:end]))
    order = rng.permutation(len(windows))
    return [windows[i] for i in order]


def stack(windows, length):
    B = len(windows)
    x = np.zeros((length, B, FEATURES))
    alive = np.zeros((length, B))
    labels = np.zeros((length, B))
    for b, (f, s, l) in enumerate(windows):
        n = len(f)
        x[:n, b] = f
        alive[:n, b] = ~s
        labels[:n, b] = l
    return x, alive, labels


def evaluate(net, examples, threshold=0.4):
    hits = [0, 0]
    counts = [0, 0]
    for feats, silent, labels in examples:
        y, _ = net.forward(feats[:, None, :], (~silent).astype(np.float64)[:, None])
        y = y[:, 0]
        speech = labels > 0.5
        counts[1] += speech.sum()
        hits[1] += (y[speech] > threshold).sum()
        counts[0] += (~speech).sum()
        hits[0] += (y[~speech] <= threshold).sum()
    return hits[1] / max(counts[1], 1), hits[0] / max(counts[0], 1)


def fit(train, valid, seed, epochs):
    rng = np.random.default_rng(seed)
    net = Network(rng)
    length = 150
    moments = {k: (np.zeros_like(v), np.zeros_like(v)) for k, v in net.p.items()}
    step = 0
    for epoch in range(epochs):
        windows = batches(train, length, rng)
        rate = 0.01 if epoch < epochs * 0.6 else 0.003 if epoch < epochs * 0.85 else 0.001
        total = 0.0
        for start in range(0, len(windows), 32):
            x, alive, labels = stack(windows[start: start + 32], length)
            # Speech frames count a little more: a missed word costs more than
            # a noise frame let through at this threshold.
            weights = np.where(labels > 0.5, 1.5, 1.0)
            loss, g = net.loss_and_grads(x, alive, labels, weights)
            total += loss
            step += 1
            for k in net.p:
                m, v = moments[k]
                m *= 0.9
                m += 0.1 * g[k]
                v *= 0.999
                v += 0.001 * g[k] ** 2
                mh = m / (1 - 0.9 ** step)
                vh = v / (1 - 0.999 ** step)
                net.p[k] -= rate * mh / (np.sqrt(vh) + 1e-8)
                np.clip(net.p[k], LOW, HIGH, out=net.p[k])
        if epoch % 10 == 0 or epoch == epochs - 1:
            s, n = evaluate(net, valid)
            print("epoch %3d loss %.4f valid speech>0.4 %.3f noise<=0.4 %.3f" % (epoch, total, s, n),
                  flush=True)
    return net


def write_cc(path, block, report):
    lines = [
        "// The voice detector's built-in parameter set, written by",
        "// tools/vad_fit/fit_vad_model.py (do not edit by hand): the whole network",
        "// fitted on espeak-ng speech against sox white, brown and filtered noise.",
        "// It is a stand-in fitted here, not a model trained on recorded",
        "// speech; another set of the same layout replaces it through VadModelData.",
        "// " + report,
        "",
        "#include <array>",
        "",
        '#include "media_engine2/qovix/modules/audio_processing/agc2/recurrent_vad_network.h"',
        "",
        "namespace webrtc {",
        "namespace {",
        "",
        "// clang-format off",
        "constexpr std::array<int8_t, VadModelLayout::kSize> kParameters = {",
    ]
    values = [str(int(v)) for v in block]
    row = "   "
    for v in values:
        if len(row) + len(v) + 2 > 100:
            lines.append(row)
            row = "   "
        row += " " + v + ","
    lines.append(row)
    lines += [
        "};",
        "// clang-format on",
        "",
        "}  // namespace",
        "",
        "VadModelData standInVadModel() {",
        "  VadModelData model;",
        "  model.parameters = kParameters.data();",
        "  model.stand_in = true;",
        "  return model;",
        "}",
        "",
        "}  // namespace webrtc",
        "",
    ]
    with open(path, "w") as out:
        out.write("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dump", required=True, help="the qovix_vad_feature_dump program")
    parser.add_argument("--out", required=True, help="the C++ file to write")
    parser.add_argument("--seed", type=int, default=117)
    parser.add_argument("--epochs", type=int, default=60)
    args = parser.parse_args()

    rng = np.random.default_rng(args.seed)
    with tempfile.TemporaryDirectory(prefix="qovix_vad_fit_") as work:
        utterances = [speak(work, i, text, rng) for i, text in enumerate(SENTENCES)]
        noises = {kind: make_noise(work, kind, 60) for kind in NOISE_KINDS}
        split = len(utterances) - VALIDATION_SENTENCES
        train = make_examples(args.dump, work, utterances[:split], noises, rng, "train")
        valid = make_examples(args.dump, work, utterances[split:], noises, rng, "valid")
    frames = sum(len(e[0]) for e in train)
    print("fitting on %d frames, validating on %d" % (frames, sum(len(e[0]) for e in valid)), flush=True)
    net = fit(train, valid, args.seed, args.epochs)
    block = net.block()
    net.load_block(block)
    speech, noise = evaluate(net, valid)
    report = ("On its validation sentences (8-bit): %.1f %% of speech frames above 0.4,\n"
              "// %.1f %% of noise frames at most 0.4." % (100 * speech, 100 * noise))
    print(report)
    write_cc(args.out, block, report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
