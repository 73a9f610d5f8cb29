#!/usr/bin/env python3
"""plot_scaling.py - draws the -j N scaling of cloakctl's commands with
workers as a small SVG from the JSON bench/cloakctl_scaling.py writes.

    bench/plot_scaling.py RESULTS.json OUT.svg

Speed-up over one worker against the number of workers, a line per
command, with the ideal line for comparison. Plain SVG written by hand: no
packages needed.
"""
import json
import sys

W, H = 360, 240
COLOURS = {"cloak": "#1f5fa8", "redact": "#c0392b", "uncloak": "#2e8b57"}
LEFT, RIGHT, TOP, BOTTOM = 44, 40, 28, 36


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1].strip())
    with open(sys.argv[1]) as f:
        rows = json.load(f)["scaling"]
    top = max(max(r["workers"] for r in rows), max(r["speedup"] for r in rows))

    def x(v):
        return LEFT + (W - LEFT - RIGHT) * v / top

    def y(v):
        return H - BOTTOM - (H - TOP - BOTTOM) * v / top

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (W, H),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="16" font-size="12">cloakctl -j N: speed-up over -j 1</text>'
           % LEFT]
    for v in range(0, int(top) + 1, 2):
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#ddd"/>'
                   % (x(0), y(v), x(top), y(v)))
        out.append('<text x="%.1f" y="%.1f" text-anchor="end">%d</text>' % (x(0) - 4, y(v) + 4, v))
    for w in sorted({r["workers"] for r in rows}):
        out.append('<text x="%.1f" y="%.1f" text-anchor="middle">%d</text>'
                   % (x(w), H - BOTTOM + 14, w))
    out.append('<text x="%.1f" y="%d" text-anchor="middle">workers</text>'
               % ((x(0) + x(top)) / 2, H - 6))
    out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#999" '
               'stroke-dasharray="4 3"/>' % (x(0), y(0), x(top), y(top)))
    commands = []
    for r in rows:
        if r["command"] not in commands:
            commands.append(r["command"])
    for k, c in enumerate(commands):
        mine = [r for r in rows if r["command"] == c]
        colour = COLOURS.get(c, "#555")
        points = " ".join("%.1f,%.1f" % (x(r["workers"]), y(r["speedup"])) for r in mine)
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>'
                   % (points, colour))
        for r in mine:
            out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>'
                       % (x(r["workers"]), y(r["speedup"]), colour))
        last = mine[-1]
        out.append('<text x="%.1f" y="%.1f" fill="%s">%.2f</text>'
                   % (x(last["workers"]) + 5, y(last["speedup"]) + 4 + 12 * (k - 1), colour,
                      last["speedup"]))
        out.append('<text x="%d" y="%d" fill="%s">%s</text>' % (LEFT + 8, TOP + 12 + 14 * k,
                                                                colour, c))
    out.append('<text x="%.1f" y="%.1f" fill="#999">ideal</text>' % (x(top) - 30, y(top) + 14))
    out.append("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
