#!/usr/bin/env python3
"""The measuring half of scripts/soak.

  probe.py picture SHOT.ppm     the frame numbers that the two windows show, from a screenshot
  probe.py level FILE           the level of raw 8 kHz 16-bit mono sound, in dBFS
  probe.py report LOG           reads the soak's log, prints the report, exits 1 on a failure

Each camera draws its frame number, modulo 4096, as twelve black or white blocks in a column at the
middle of its picture (bit 0 at the top). A screenshot holds both windows at one instant: a side's
own preview shows the frame it captures now, the other window the frame that has come through the
call, and the difference is the picture's delay. The sound's delay is found by matching the envelope
of what a side's microphone took against what the other side's speaker played.
"""

import array
import math
import os
import statistics
import sys

BITS = 12
FRAMES = 1 << BITS
RATE = 30  # camera frames per second
SOUND_RATE = 8000

# Where the pictures are on the screen: each window is 1010 pixels right of the last; inside one,
# the preview of its own camera and the picture of the other side (left, top, right, bottom).
WINDOW_STEP = 1010
PREVIEW = (24, 83, 300, 239)
REMOTE = (323, 51, 989, 573)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit PPM picture")
    return int(fields[1]), int(fields[2]), data[at + 1:]


def frame_number(shot, rect):
    """The number drawn in the picture within rect, or None where the column is not clean."""
    width, _, pixels = shot
    left, top, right, bottom = rect
    x = (left + right) // 2
    value = 0
    for bit in range(BITS):
        y = top + (bottom - top) * (bit * 30 + 15) // 360
        total = 0
        for dy in (-2, 0, 2):
            for dx in (-4, 0, 4):
                at = ((y + dy) * width + x + dx) * 3
                r, g, b = pixels[at], pixels[at + 1], pixels[at + 2]
                if max(r, g, b) - min(r, g, b) > 60:
                    return None  # colour: the column is not there
                total += r + g + b
        mean = total / 27
        if 70 < mean < 185:
            return None  # neither black nor white
        if mean >= 185:
            value |= 1 << bit
    return value


def picture(path):
    shot = read_ppm(path)
    words = []
    for side in range(2):
        step = side * WINDOW_STEP
        for left, top, right, bottom in (PREVIEW, REMOTE):
            n = frame_number(shot, (left + step, top, right + step, bottom))
            words.append("-" if n is None else str(n))
    # A's own frame, what A shows of B, B's own frame, what B shows of A.
    print(" ".join(words))


def samples(path):
    values = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    values.frombytes(data[: len(data) // 2 * 2])
    return values


def dbfs(values):
    if not values:
        return -120.0
    power = sum(v * v for v in values) / len(values)
    return 10 * math.log10(power / (32768.0 * 32768.0)) if power > 0 else -120.0


def level(path):
    print(f"{dbfs(samples(path)):.1f}")


# The report.

class Log:
    """The soak's log: one record a line, its wall time first."""

    def __init__(self, path):
        self.records = []
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) >= 2:
                    self.records.append((float(words[0]), words[1], words[2:]))

    def of(self, kind):
        return [(t, words) for t, k, words in self.records if k == kind]


def envelope(values, start, step=80):
    """Mean magnitude in 10 ms steps, keyed by wall time of the step's start."""
    out = []
    for i in range(0, len(values) - step, step):
        out.append(sum(abs(v) for v in values[i:i + step]) / step)
    return start, out


def sound_delay(mic, speaker, t0, t1, longest=3.0):
    """The lag of speaker behind mic over [t0, t1], and how well they match; None when unclear."""
    step = 0.01
    mic_start, mic_env = mic
    spk_start, spk_env = speaker
    n = int((t1 - t0) / step)
    lags = int(longest / step)
    a0 = int(round((t0 - mic_start) / step))
    b0 = int(round((t0 - spk_start) / step))
    if a0 < 0 or b0 < 0 or a0 + n > len(mic_env) or b0 + n + lags > len(spk_env):
        return None
    a = mic_env[a0:a0 + n]
    mean_a = sum(a) / n
    a = [v - mean_a for v in a]
    norm_a = math.sqrt(sum(v * v for v in a))
    if norm_a == 0:
        return None
    best = (-1.0, 0)
    for lag in range(lags):
        b = spk_env[b0 + lag:b0 + lag + n]
        mean_b = sum(b) / n
        dot = 0.0
        norm_b = 0.0
        for x, y in zip(a, b):
            y -= mean_b
            dot += x * y
            norm_b += y * y
        if norm_b > 0:
            score = dot / (norm_a * math.sqrt(norm_b))
            if score > best[0]:
                best = (score, lag)
    if best[0] < 0.5:
        return None
    return best[1] * step, best[0]


def median(values):
    return statistics.median(values) if values else float("nan")


def report(path):
    log = Log(path)
    failures = []
    phases = {words[0]: t for t, words in log.of("phase")}
    start, steady, final, end = (phases.get(k) for k in ("start", "steady", "final", "end"))
    if steady is None or final is None or end is None:
        print("soak: the run did not reach its end; see the log")
        return 1
    first_event = min(t for t, _ in log.of("event")) if log.of("event") else final

    print(f"soak report: {(end - start) / 60:.1f} minutes of call, "
          f"steady from {steady - start:.0f} s, final stretch from {final - start:.0f} s")

    # Events and what came back after each.
    names = {"joining": "joining", "spell": "300 kbit/s spell", "outage": "10 s outage",
             "server-restart": "media server restart", "sound-restart": "sound server restart"}
    print("\nevents (picture and sound back both ways after)")
    for t, words in log.of("recovered"):
        name = names.get(words[0], words[0])
        if words[2] == "ok":
            print(f"  {name:<22} {float(words[1]):5.1f} s")
        else:
            print(f"  {name:<22} {' '.join(words[2:])}")
            failures.append(f"{name}: {' '.join(words[2:])}")

    # The picture's delay, both ways.
    pictures = log.of("picture")
    video = {"A->B": [], "B->A": []}
    live_fail = {"A->B": 0, "B->A": 0}
    for t, words in pictures:
        a_own, a_shows, b_own, b_shows = (None if w == "-" else int(w) for w in words)
        for key, own, shown in (("A->B", a_own, b_shows), ("B->A", b_own, a_shows)):
            if own is None or shown is None:
                if steady <= t:
                    live_fail[key] += 1
                continue
            # Signed: the preview itself may be drawn a frame after the picture that came through.
            frames = (own - shown + FRAMES // 2) % FRAMES - FRAMES // 2
            video[key].append((t, frames / RATE))

    # The sound's delay, both ways, from the recordings.
    recordings = {}
    for t, words in log.of("recording"):
        recordings.setdefault(words[0], []).append((t, words[1]))
    envelopes = {}
    for name, parts in recordings.items():
        envelopes[name] = [envelope(samples(os.path.join(os.path.dirname(path), file)), t)
                           for t, file in parts]

    def delays(mic_name, speaker_name):
        out = []
        t = steady
        window = 10.0
        while t + window + 3 < end:
            for mic in envelopes.get(mic_name, []):
                found = None
                for speaker in envelopes.get(speaker_name, []):
                    found = sound_delay(mic, speaker, t, t + window)
                    if found:
                        break
                if found:
                    out.append((t, found[0]))
                    break
            t += window
        return out

    sound = {"A->B": delays("A-mic", "B-speaker"), "B->A": delays("B-mic", "A-speaker")}

    # The stretches from each event to the return of picture and sound.
    events = [t for t, _ in log.of("event")]
    returns = [t for t, words in log.of("recovered") if words[0] != "joining"]
    troubled = list(zip(events, returns + [end] * (len(events) - len(returns))))

    def calm(t):
        return steady <= t and not any(a <= t <= b for a, b in troubled)

    print("\ndelay in seconds: median before the first event / in the final stretch; 95th "
          "percentile and most outside the events")
    for kind, series in (("picture", video), ("sound", sound)):
        for key, values in series.items():
            early = [d for t, d in values if steady <= t < first_event]
            late = [d for t, d in values if final <= t]
            quiet = sorted(d for t, d in values if calm(t))
            p95 = quiet[int(len(quiet) * 0.95)] if quiet else float("nan")
            most = quiet[-1] if quiet else float("nan")
            print(f"  {kind:<8} {key}: {median(early):6.3f} / {median(late):6.3f}   "
                  f"{p95:6.3f} {most:6.3f}  ({len(quiet)} measures)")
            if not early or not late:
                failures.append(f"{kind} {key}: too few delay measures")
            elif median(late) - median(early) > 0.3:
                failures.append(f"{kind} {key}: the delay grew from {median(early):.3f} s "
                                f"to {median(late):.3f} s")
    # A picture that is not there in the final stretch is a failure too.
    for key, count in live_fail.items():
        late_missing = sum(1 for t, words in pictures if final <= t and "-" in
                           (words[3] if key == "A->B" else words[1]))
        late_all = sum(1 for t, _ in pictures if final <= t)
        if late_all and late_missing > late_all // 10:
            failures.append(f"picture {key}: missing in {late_missing} of {late_all} "
                            "screenshots of the final stretch")

    # Memory, threads and descriptors of each application.
    print("\nresources (steady stretch before the first event -> final stretch)")
    for side in ("A", "B"):
        rows = [(t, [int(w) for w in words[1:]]) for t, words in log.of("resources")
                if words[0] == side]
        early = [r for t, r in rows if steady <= t < first_event]
        late = [r for t, r in rows if final <= t]
        if not early or not late:
            failures.append(f"resources {side}: too few samples")
            continue
        names = ("RSS MiB", "threads", "descriptors", "tree RSS MiB")
        limits = (lambda e: e * 1.15 + 20 * 1024, lambda e: e + 2, lambda e: e + 4,
                  lambda e: e * 1.15 + 40 * 1024)
        for i, name in enumerate(names):
            e = [r[i] for r in early]
            l_ = [r[i] for r in late]
            peak = max(r[i] for _, r in rows)
            if "MiB" in name:
                shown = (f"{median(e) / 1024:7.1f} -> {median(l_) / 1024:7.1f}"
                         f"  (peak {peak / 1024:.1f})")
                grew = median(l_) > limits[i](median(e))
            else:
                shown = f"{max(e):7d} -> {max(l_):7d}  (peak {peak})"
                grew = max(l_) > limits[i](max(e))
            print(f"  {side} {name:<13} {shown}{'  GREW' if grew else ''}")
            if grew:
                failures.append(f"resources {side}: {name} grew ({shown.strip()})")

    for t, words in log.of("chains"):
        print(f"\nchains built and torn down {words[0]} times: {words[1]} ({' '.join(words[2:])})")
        if words[1] != "ok":
            failures.append(f"chains: {' '.join(words[1:])}")
    for t, words in log.of("died"):
        failures.append(f"application {words[0]} ended at {t - start:.0f} s")
    relay = log.of("relay")
    if relay:
        print(f"\nrelay in front of A: {' '.join(relay[-1][1])}")
    print()
    if failures:
        print("soak: FAILED")
        for f in failures:
            print(f"  {f}")
        return 1
    print("soak: passed")
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("picture", "level", "report"):
        print(__doc__, file=sys.stderr)
        return 2
    command, path = sys.argv[1], sys.argv[2]
    if command == "picture":
        picture(path)
    elif command == "level":
        level(path)
    else:
        return report(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
