#!/usr/bin/env python3
"""Draws the application's artwork as SVG: the instrument faces and needles in images/ and the
sources of the page PNGs in images/src/ (render.sh turns those into the PNG files).

All lettering is drawn with the small stroke font below and all geometry is computed here, so the
SVGs use only plain paths, circles and gradients, need no fonts and no transforms, and look the
same in every SVG renderer. Output is deterministic.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGES = os.path.dirname(HERE)

# ---------------------------------------------------------------------------------------------
# Stroke font: glyphs on a 6 x 10 grid (cap height 10, y down), each a list of polylines.


def arc(cx, cy, rx, ry, a0, a1, steps=None):
    """Points along an elliptical arc; angles in degrees, 0 = right, 90 = down."""
    if steps is None:
        steps = max(4, int(abs(a1 - a0) / 8))
    return [
        (cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
         cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
        for i in range(steps + 1)
    ]


GLYPHS = {
    "0": [arc(3, 5, 3, 5, 0, 360, 48)],
    "1": [[(1.2, 2.2), (3.4, 0), (3.4, 10)]],
    "2": [arc(3, 3, 2.9, 3, 190, 390) + [(0, 10), (6, 10)]],
    "3": [arc(3, 2.55, 2.7, 2.45, 200, 450) + arc(3, 7.5, 3, 2.5, 270, 520)[1:]],
    "4": [[(4.6, 10), (4.6, 0), (0, 7), (6, 7)]],
    "5": [[(5.6, 0), (1.0, 0), (0.6, 4.7)] + arc(3, 6.9, 3, 3.1, 232, 520)],
    "6": [[(4.8, 0), (0.9, 5.6)], arc(3, 7, 3, 3, 0, 360, 40)],
    "7": [[(0, 0), (6, 0), (2, 10)]],
    "8": [arc(3, 2.5, 2.6, 2.5, 0, 360, 36), arc(3, 7.5, 3, 2.5, 0, 360, 40)],
    "9": [[(1.2, 10), (5.1, 4.4)], arc(3, 3, 3, 3, 0, 360, 40)],
    "A": [[(0, 10), (3, 0), (6, 10)], [(1.0, 6.7), (5.0, 6.7)]],
    "E": [[(5.5, 0), (0.5, 0), (0.5, 10), (5.5, 10)], [(0.5, 5), (4.6, 5)]],
    "F": [[(5.5, 0), (0.5, 0), (0.5, 10)], [(0.5, 5), (4.6, 5)]],
    "L": [[(0.5, 0), (0.5, 10), (5.5, 10)]],
    "N": [[(0.5, 10), (0.5, 0), (5.5, 10), (5.5, 0)]],
    "R": [[(0.5, 10), (0.5, 0), (3.2, 0)] + arc(3.2, 2.7, 2.6, 2.7, 270, 450)[1:] + [(0.5, 5.4)],
          [(3.0, 5.4), (5.8, 10)]],
    "S": [arc(3, 2.55, 2.7, 2.45, 330, 90) + arc(3, 7.5, 3, 2.5, 270, 525)[1:]],
    "T": [[(0, 0), (6, 0)], [(3, 0), (3, 10)]],
    "V": [[(0, 0), (3, 10), (6, 0)]],
    "W": [[(0, 0), (1.5, 10), (3, 3), (4.5, 10), (6, 0)]],
    "X": [[(0, 0), (6, 10)], [(6, 0), (0, 10)]],
    "Y": [[(0, 0), (3, 5), (6, 0)], [(3, 5), (3, 10)]],
    "Z": [[(0, 0), (6, 0), (0, 10), (6, 10)]],
}
ADVANCE = 8.4  # glyph width 6 plus spacing
SPACE = 5.0


def text_polylines(text, x, y, height, anchor="middle", angle=0.0, cx=None, cy=None, track=0.0):
    """Polylines of text whose baseline box is centred at x (anchor middle) with its top at y.

    angle turns the finished text clockwise by that many degrees about (cx, cy), default the
    centre of the text box.
    """
    s = height / 10.0
    advance = ADVANCE + track
    width = 0.0
    for i, ch in enumerate(text):
        width += SPACE if ch == " " else (6 if i == len(text) - 1 else advance)
    width *= s
    left = x - width / 2 if anchor == "middle" else (x - width if anchor == "end" else x)
    if cx is None:
        cx, cy = left + width / 2, y + height / 2
    c, sn = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    lines = []
    pen = left
    for ch in text:
        if ch == " ":
            pen += SPACE * s
            continue
        for stroke in GLYPHS[ch]:
            pts = []
            for gx, gy in stroke:
                px, py = pen + gx * s - cx, y + gy * s - cy
                pts.append((cx + px * c - py * sn, cy + px * sn + py * c))
            lines.append(pts)
        pen += advance * s
    return lines


def path_d(polylines, closed=False):
    parts = []
    for pts in polylines:
        parts.append("M" + " L".join(f"{p[0]:.2f},{p[1]:.2f}" for p in pts) + (" Z" if closed else ""))
    return " ".join(parts)


def text(txt, x, y, height, color, weight=0.13, **kw):
    """A stroked text element as an SVG path."""
    d = path_d(text_polylines(txt, x, y, height, **kw))
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{height * weight:.2f}" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')


def polar(cx, cy, r, deg):
    """Point at radius r, deg degrees clockwise from straight up."""
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def poly(points, **attrs):
    d = "M" + " L".join(f"{x:.2f},{y:.2f}" for x, y in points) + " Z"
    return f'<path d="{d}"{attrs_str(attrs)}/>'


def attrs_str(attrs):
    return "".join(f' {k.replace("_", "-")}="{v}"' for k, v in attrs.items())


def line(p, q, color, width, cap="butt"):
    return (f'<path d="M{p[0]:.2f},{p[1]:.2f} L{q[0]:.2f},{q[1]:.2f}" stroke="{color}" '
            f'stroke-width="{width}" stroke-linecap="{cap}" fill="none"/>')


def svg(w, h, body, defs=""):
    head = (f'<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            f'width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n')
    if defs:
        head += f"<defs>\n{defs}\n</defs>\n"
    return head + "\n".join(body) + "\n</svg>\n"


def write(path, content):
    with open(path, "w", newline="\n") as f:
        f.write(content)


# ---------------------------------------------------------------------------------------------
# Instruments: 400 x 400, centre (200, 200) is every needle's and card's pivot.

C = 200
INSTRUMENT_DEFS = """<linearGradient id="case" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#3a3d42"/><stop offset="1" stop-color="#17181b"/>
</linearGradient>
<linearGradient id="bezel" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#8c9096"/><stop offset="0.5" stop-color="#3b3e43"/>
<stop offset="1" stop-color="#1c1d20"/>
</linearGradient>
<radialGradient id="face" cx="0.5" cy="0.42" r="0.6">
<stop offset="0" stop-color="#26282c"/><stop offset="1" stop-color="#0b0c0d"/>
</radialGradient>"""


def instrument_case():
    body = [
        '<rect x="2" y="2" width="396" height="396" rx="34" ry="34" fill="url(#case)" '
        'stroke="#0a0a0a" stroke-width="2"/>',
        f'<circle cx="{C}" cy="{C}" r="190" fill="url(#bezel)"/>',
        f'<circle cx="{C}" cy="{C}" r="178" fill="url(#face)" stroke="#000" stroke-width="3"/>',
    ]
    for sx, sy in ((30, 30), (370, 30), (30, 370), (370, 370)):
        body.append(f'<circle cx="{sx}" cy="{sy}" r="11" fill="#26282c" stroke="#5a5e64" '
                    'stroke-width="2"/>')
        body.append(line((sx - 6, sy + 6), (sx + 6, sy - 6), "#0d0d0d", 3))
    return body


def altimeter_face():
    body = instrument_case()
    for i in range(50):
        deg = i * 7.2
        major = i % 5 == 0
        r0 = 150 if major else 161
        body.append(line(polar(C, C, r0, deg), polar(C, C, 174, deg), "#f2f2f2", 5 if major else 2.2))
    for n in range(10):
        x, y = polar(C, C, 124, n * 36)
        body.append(text(str(n), x, y - 16, 32, "#f2f2f2", weight=0.15))
    body.append(text("ALT", C, 108, 15, "#d8d8d8"))
    body.append(text("100 FEET", C, 270, 11, "#d8d8d8", weight=0.14))
    # Low-altitude hatching window below the pivot, a common altimeter cue.
    body.append('<rect x="178" y="232" width="44" height="16" fill="#0a0a0a" stroke="#555" '
                'stroke-width="1.5"/>')
    for k in range(6):
        x = 178 + k * 8
        body.append(poly([(x, 248), (x + 4, 248), (x + 12, 232), (x + 8, 232)], fill="#d8d8d8"))
    body.append('<rect x="178" y="232" width="44" height="16" fill="none" stroke="#555" '
                'stroke-width="1.5"/>')
    return svg(400, 400, body, INSTRUMENT_DEFS)


def needle_hub(r):
    return [f'<circle cx="{C}" cy="{C}" r="{r}" fill="#1b1c1e" stroke="#9a9ea4" stroke-width="2"/>',
            f'<circle cx="{C}" cy="{C}" r="{r * 0.35:.1f}" fill="#6d7177"/>']


def large_needle():
    # Hundreds of feet: long and slender, reaching the tick ring.
    shape = [(C, 28), (C + 5, 52), (C + 5, 200), (C + 7, 232), (C - 7, 232), (C - 5, 200),
             (C - 5, 52)]
    body = [poly(shape, fill="#f4f4f4", stroke="#202020", stroke_width="1.5",
                 stroke_linejoin="round")]
    body += needle_hub(11)
    return svg(400, 400, body)


def small_needle():
    # Thousands of feet: short and broad.
    shape = [(C, 78), (C + 11, 100), (C + 9, 200), (C + 6, 222), (C - 6, 222), (C - 9, 200),
             (C - 11, 100)]
    body = [poly(shape, fill="#f4f4f4", stroke="#202020", stroke_width="1.5",
                 stroke_linejoin="round")]
    body += needle_hub(14)
    return svg(400, 400, body)


def third_needle():
    # Ten thousands of feet: a thin pointer carrying a triangle out at the rim.
    body = [
        line((C, 200), (C, 46), "#f4f4f4", 3),
        poly([(C, 22), (C + 11, 46), (C - 11, 46)], fill="#f4f4f4", stroke="#202020",
             stroke_width="1.5", stroke_linejoin="round"),
    ]
    body += needle_hub(8)
    return svg(400, 400, body)


def compass_face():
    # Fixed part: case, bezel, a lubber mark at the top and index marks every 45 degrees.
    body = instrument_case()
    body.append(f'<circle cx="{C}" cy="{C}" r="176" fill="#0e0f10"/>')
    for k in range(1, 8):
        deg = k * 45
        tip, a, b = polar(C, C, 170, deg), polar(C, C, 184, deg - 3), polar(C, C, 184, deg + 3)
        body.append(poly([tip, a, b], fill="#e8e8e8"))
    # Lubber mark: an orange triangle at the top pointing at the card.
    body.append(poly([(C, 34), (C - 10, 12), (C + 10, 12)], fill="#ff8c1a", stroke="#3a1d00",
                     stroke_width="1"))
    return svg(400, 400, body, INSTRUMENT_DEFS)


def compass_dial():
    # Rotating card: 5-degree ticks, cardinal letters and numerals every 30 degrees, each
    # lettered with its top towards the rim.
    body = [f'<circle cx="{C}" cy="{C}" r="166" fill="#141517" stroke="#2c2e31" stroke-width="2"/>']
    for i in range(72):
        deg = i * 5
        length = 18 if i % 6 == 0 else (13 if i % 2 == 0 else 8)
        body.append(line(polar(C, C, 162 - length, deg), polar(C, C, 162, deg), "#f2f2f2",
                         3.2 if i % 2 == 0 else 1.8))
    labels = {0: "N", 90: "E", 180: "S", 270: "W"}
    for deg in range(0, 360, 30):
        label = labels.get(deg, str(deg // 10))
        cardinal = deg in labels
        height = 26 if cardinal else 20
        x, y = polar(C, C, 120, deg)
        color = "#ff8c1a" if deg == 0 else "#f2f2f2"
        body.append(text(label, x, y - height / 2, height, color, weight=0.15, angle=deg))
    return svg(400, 400, body)


def compass_plane():
    # Fixed airplane symbol, nose up, centred on the card's pivot.
    o = "#ff8c1a"
    shape = [
        (C, 138), (C + 6, 150), (C + 6, 188), (C + 58, 206), (C + 58, 216), (C + 6, 208),
        (C + 5, 242), (C + 20, 252), (C + 20, 260), (C, 256), (C - 20, 260), (C - 20, 252),
        (C - 5, 242), (C - 6, 208), (C - 58, 216), (C - 58, 206), (C - 6, 188), (C - 6, 150),
    ]
    body = [poly(shape, fill=o, stroke="#2a1400", stroke_width="2", stroke_linejoin="round")]
    return svg(400, 400, body)


# ---------------------------------------------------------------------------------------------
# Page artwork sources.


def airplane_icon():
    # Airliner seen from above, nose to the right, 256 x 256. Every part is drawn twice: first
    # with a wide dark stroke, then filled without stroke, so only the outer outline remains.
    cy = 128
    fuselage = [(22, cy - 9), (44, cy - 12), (206, cy - 12)] + arc(206, cy, 34, 12, 270, 450)[1:] + \
        [(44, cy + 12), (22, cy + 9), (14, cy)]
    wing_top = [(146, cy - 10), (96, 34), (80, 34), (104, cy - 10)]
    wing_bot = [(x, 2 * cy - y) for x, y in wing_top]
    stab_top = [(52, cy - 8), (28, 84), (18, 84), (30, cy - 8)]
    stab_bot = [(x, 2 * cy - y) for x, y in stab_top]
    engine_top = [(112, 78), (138, 78), (140, 86), (138, 94), (112, 94)]
    engine_bot = [(x, 2 * cy - y) for x, y in engine_top]
    parts = [wing_top, wing_bot, stab_top, stab_bot, engine_top, engine_bot, fuselage]
    body = []
    for p in parts:
        body.append(poly(p, fill="#1c2430", stroke="#1c2430", stroke_width="9",
                         stroke_linejoin="round"))
    for p in parts:
        body.append(poly(p, fill="#f7f8fa"))
    # Cockpit windows just behind the nose.
    body.append(poly([(216, cy - 7), (228, cy - 5), (228, cy + 5), (216, cy + 7)], fill="#1c2430"))
    return svg(256, 256, body)


def one_axis():
    # A single bold arrow pointing up, 256 x 256.
    shape = [(128, 14), (212, 110), (160, 110), (160, 242), (96, 242), (96, 110), (44, 110)]
    body = [poly(shape, fill="#d62d20", stroke="#5a0e08", stroke_width="6",
                 stroke_linejoin="round")]
    return svg(256, 256, body)


def button(top, bottom, edge, highlight):
    defs = (f'<linearGradient id="g" x1="0" y1="0" x2="0" y2="1">\n'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>\n'
            f'</linearGradient>')
    body = [
        f'<rect x="1" y="1" width="62" height="62" rx="7" ry="7" fill="url(#g)" stroke="{edge}" '
        'stroke-width="1.5"/>',
        f'<path d="M8,2.6 L56,2.6" stroke="{highlight}" stroke-width="1.2" fill="none"/>',
    ]
    return svg(64, 64, body, defs)


def logo():
    # Product logo: a blue badge with a white chevron under two receiving arcs.
    defs = """<linearGradient id="badge" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#2f7fd0"/><stop offset="1" stop-color="#123e73"/>
</linearGradient>"""
    body = [
        '<circle cx="128" cy="128" r="120" fill="url(#badge)" stroke="#0b2748" stroke-width="6"/>',
        poly([(62, 100), (92, 100), (128, 176), (164, 100), (194, 100), (140, 208), (116, 208)],
             fill="#ffffff", stroke_linejoin="round"),
    ]
    for r, w in ((34, 10), (62, 10)):
        pts = arc(128, 118, r, r, 215, 325, 24)
        body.append(f'<path d="{path_d([pts])}" fill="none" stroke="#ffffff" stroke-width="{w}" '
                    'stroke-linecap="round"/>')
    body.append('<circle cx="128" cy="118" r="9" fill="#ffb02e"/>')
    return svg(256, 256, body, defs)


def wordmark():
    # "Vextral" wordmark in the stroke font, 512 x 128, with an amber accent under it.
    body = [text("VEXTRAL", 256, 26, 62, "#17375e", weight=0.16, track=1.6),
            '<path d="M52,112 L460,112" stroke="#ffb02e" stroke-width="6" '
            'stroke-linecap="round" fill="none"/>']
    return svg(512, 128, body)


AXIS_COLORS = {"X": "#d62d20", "Y": "#2e9a3e", "Z": "#2a62c9"}


def arrow(p, q, color, width=5):
    """Shaft from p to q with a filled head at q."""
    dx, dy = q[0] - p[0], q[1] - p[1]
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    head = 14
    base = (q[0] - ux * head, q[1] - uy * head)
    left = (base[0] - uy * 7, base[1] + ux * 7)
    right = (base[0] + uy * 7, base[1] - ux * 7)
    return [line(p, base, color, width, "round"), poly([q, left, right], fill=color)]


def axis_label(name, x, y):
    return text(name, x, y - 8, 16, AXIS_COLORS[name], weight=0.16)


def into_page(x, y, name):
    """Axis pointing into the page: a circle with a cross."""
    col = AXIS_COLORS[name]
    return [f'<circle cx="{x}" cy="{y}" r="9" fill="#ffffff" stroke="{col}" stroke-width="3"/>',
            line((x - 5, y - 5), (x + 5, y + 5), col, 3), line((x - 5, y + 5), (x + 5, y - 5), col, 3)]


BOX = dict(fill="#e9edf2", stroke="#39424e", stroke_width="3", stroke_linejoin="round")


def out_of_page(x, y, name):
    """Axis pointing out of the page: a circle with a dot."""
    col = AXIS_COLORS[name]
    return [f'<circle cx="{x}" cy="{y}" r="9" fill="#ffffff" stroke="{col}" stroke-width="3"/>',
            f'<circle cx="{x}" cy="{y}" r="3.5" fill="{col}"/>']


# Body axes of the unit: X forward, Y right, Z down (right-handed).


def axes_iso():
    # Isometric view from behind, right and above: X runs away to the upper right, Y comes
    # towards the lower right, Z points straight down. Faces seen: top, rear and right side.
    s, ox, oy = 30.0, 66.0, 78.0

    def pr(x, y, z):
        return (ox + s * 0.7071 * (x + y), oy + s * (0.4082 * (y - x) + 0.8165 * z))

    lx, wy, hz = 1.1, 0.7, 0.35  # half length, half width, half height
    top = [pr(-lx, -wy, -hz), pr(lx, -wy, -hz), pr(lx, wy, -hz), pr(-lx, wy, -hz)]
    rear = [pr(-lx, -wy, -hz), pr(-lx, wy, -hz), pr(-lx, wy, hz), pr(-lx, -wy, hz)]
    right = [pr(-lx, wy, -hz), pr(lx, wy, -hz), pr(lx, wy, hz), pr(-lx, wy, hz)]
    body = [poly(top, **BOX), poly(rear, **dict(BOX, fill="#b7c0cc")),
            poly(right, **dict(BOX, fill="#cdd4dd"))]
    o = pr(0, 0, 0)
    tips = {"X": pr(2.5, 0, 0), "Y": pr(0, 2.1, 0), "Z": pr(0, 0, 2.2)}
    for name, tip in tips.items():
        body += arrow(o, tip, AXIS_COLORS[name])
    body += [axis_label("X", tips["X"][0] + 6, tips["X"][1] - 12),
             axis_label("Y", tips["Y"][0] + 10, tips["Y"][1] - 6),
             axis_label("Z", tips["Z"][0] - 14, tips["Z"][1] - 6)]
    return svg(160, 160, body)


def axes_top():
    # Seen from above: X up the page, Y to the right, Z into the page.
    body = [poly([(44, 44), (116, 44), (116, 116), (44, 116)], **BOX)]
    body += arrow((80, 80), (80, 14), AXIS_COLORS["X"])
    body += arrow((80, 80), (146, 80), AXIS_COLORS["Y"])
    body += into_page(80, 80, "Z")
    body += [axis_label("X", 100, 20), axis_label("Y", 140, 102), axis_label("Z", 100, 96)]
    return svg(160, 160, body)


def axes_side():
    # Seen from the right: X to the right, Z down the page, Y out of the page.
    body = [poly([(34, 56), (126, 56), (126, 104), (34, 104)], **BOX)]
    body += arrow((80, 80), (150, 80), AXIS_COLORS["X"])
    body += arrow((80, 80), (80, 150), AXIS_COLORS["Z"])
    body += out_of_page(80, 80, "Y")
    body += [axis_label("X", 140, 60), axis_label("Z", 102, 140), axis_label("Y", 100, 44)]
    return svg(160, 160, body)


# ---------------------------------------------------------------------------------------------
# Application icon, 256 x 256: an attitude indicator in a rounded case, banked to the right and
# pitched a little up, so it reads as "attitude" down to 16 pixels. Installed in the desktop's
# icon theme (scalable and as PNG sizes, see render.sh) and used as the window icon.

# The PNG sizes render.sh draws: 16, 24, 32, 48, 64, 128 and 256 pixels.
ICON_DEFS = """<linearGradient id="iconcase" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#3a3d42"/><stop offset="1" stop-color="#17181b"/>
</linearGradient>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#1d5fb4"/><stop offset="1" stop-color="#5fa8ee"/>
</linearGradient>
<linearGradient id="ground" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#9a6332"/><stop offset="1" stop-color="#5a3515"/>
</linearGradient>"""


def app_icon():
    cx = cy = 128
    r = 96
    bank = 18.0   # degrees, the horizon turned anticlockwise as in a right bank
    drop = 12.0   # the horizon below the centre: the nose a little up
    u = (math.cos(math.radians(-bank)), math.sin(math.radians(-bank)))
    n = (-u[1], u[0])  # normal pointing down the picture, towards the ground
    # Where the horizon line meets the ball: p = centre + drop * n + t * u with |p - centre| = r.
    t = math.sqrt(r * r - drop * drop)
    angles = []
    for sign in (-1, 1):
        px, py = drop * n[0] + sign * t * u[0], drop * n[1] + sign * t * u[1]
        angles.append(math.degrees(math.atan2(py, px)) % 360)
    left, right = angles  # left near 180, right near 360
    sky = arc(cx, cy, r, r, left, right if right > left else right + 360, 48)
    ground = arc(cx, cy, r, r, right, left + 360, 48)
    body = [
        '<rect x="8" y="8" width="240" height="240" rx="44" ry="44" fill="url(#iconcase)" '
        'stroke="#0a0a0a" stroke-width="4"/>',
        f'<circle cx="{cx}" cy="{cy}" r="{r + 10}" fill="#0b0c0d" stroke="#8c9096" stroke-width="4"/>',
        poly(sky, fill="url(#sky)"),
        poly(ground, fill="url(#ground)"),
    ]
    horizon_mid = (cx + drop * n[0], cy + drop * n[1])

    def along(d, half):
        mx, my = horizon_mid[0] - d * n[0], horizon_mid[1] - d * n[1]
        return (mx - half * u[0], my - half * u[1]), (mx + half * u[0], my + half * u[1])

    body.append(line(*along(0, t), "#ffffff", 6))
    for d, half in ((30, 22), (-30, 22), (60, 34)):
        body.append(line(*along(d, half), "#ffffff", 5, cap="round"))
    # Bank pointer at the top of the ball and the fixed aircraft symbol in amber.
    body.append(poly([(cx, cy - r + 2), (cx - 11, cy - r + 22), (cx + 11, cy - r + 22)],
                     fill="#ffffff"))
    wing = "#ffb02e"
    for side in (-1, 1):
        body.append(f'<path d="M{cx + side * 74},{cy} L{cx + side * 30},{cy} '
                    f'L{cx + side * 18},{cy + 14}" fill="none" stroke="#1b1c1e" stroke-width="18" '
                    'stroke-linecap="round" stroke-linejoin="round"/>')
        body.append(f'<path d="M{cx + side * 74},{cy} L{cx + side * 30},{cy} '
                    f'L{cx + side * 18},{cy + 14}" fill="none" stroke="{wing}" stroke-width="10" '
                    'stroke-linecap="round" stroke-linejoin="round"/>')
    body.append(f'<circle cx="{cx}" cy="{cy}" r="9" fill="{wing}" stroke="#1b1c1e" '
                'stroke-width="4"/>')
    return svg(256, 256, body, ICON_DEFS)


def main():
    write(os.path.join(IMAGES, "Altimeter.svg"), altimeter_face())
    write(os.path.join(IMAGES, "AltimeterLargeNeedle.svg"), large_needle())
    write(os.path.join(IMAGES, "AltimeterSmallNeedle.svg"), small_needle())
    write(os.path.join(IMAGES, "Altimeter3rdNeedle.svg"), third_needle())
    write(os.path.join(IMAGES, "Compass.svg"), compass_face())
    write(os.path.join(IMAGES, "CompassDial.svg"), compass_dial())
    write(os.path.join(IMAGES, "CompassPlane.svg"), compass_plane())
    write(os.path.join(HERE, "Transport-Airplane-icon.svg"), airplane_icon())
    write(os.path.join(HERE, "one_axis.svg"), one_axis())
    write(os.path.join(HERE, "button_default.svg"), button("#fdfdfd", "#d6d9de", "#7d838c", "#ffffff"))
    write(os.path.join(HERE, "button_pressed.svg"), button("#a9aeb6", "#c3c8cf", "#4f555e", "#8e949c"))
    write(os.path.join(HERE, "Logo.svg"), logo())
    write(os.path.join(HERE, "VextralLabel.svg"), wordmark())
    write(os.path.join(HERE, "xyz_axes_small.svg"), axes_iso())
    write(os.path.join(HERE, "xyz_axes_small1.svg"), axes_top())
    write(os.path.join(HERE, "xyz_axes_small2.svg"), axes_side())
    os.makedirs(os.path.join(IMAGES, "icon"), exist_ok=True)
    write(os.path.join(IMAGES, "icon", "AppIcon.svg"), app_icon())


if __name__ == "__main__":
    main()
