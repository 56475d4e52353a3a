#!/usr/bin/env python3
"""Writes the 28 built-in icons as single-colour SVGs on a 16 x 16 grid.

Every shape is filled (outlines are rings cut with the even-odd rule) and carries no colour of
its own: the program gives the root element its fill, so one tint colours the whole drawing.
Run from this folder: python3 make_icons.py
"""
import math

def f(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s

def pt(x, y):
    return f"{f(x)} {f(y)}"

def poly(*pts):
    return "M" + " L".join(pt(x, y) for x, y in pts) + " Z"

def rect(x, y, w, h):
    return poly((x, y), (x + w, y), (x + w, y + h), (x, y + h))

def rrect(x, y, w, h, r):
    return (f"M{pt(x + r, y)} H{f(x + w - r)} A{f(r)} {f(r)} 0 0 1 {pt(x + w, y + r)} "
            f"V{f(y + h - r)} A{f(r)} {f(r)} 0 0 1 {pt(x + w - r, y + h)} H{f(x + r)} "
            f"A{f(r)} {f(r)} 0 0 1 {pt(x, y + h - r)} V{f(y + r)} A{f(r)} {f(r)} 0 0 1 {pt(x + r, y)} Z")

def circle(cx, cy, r):
    return (f"M{pt(cx - r, cy)} A{f(r)} {f(r)} 0 1 0 {pt(cx + r, cy)} "
            f"A{f(r)} {f(r)} 0 1 0 {pt(cx - r, cy)} Z")

def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)

def band(cx, cy, ro, ri, a0, a1):
    """An annular sector from angle a0 to a1 (degrees, clockwise on screen)."""
    large = 1 if (a1 - a0) % 360 > 180 else 0
    p0, p1 = polar(cx, cy, ro, a0), polar(cx, cy, ro, a1)
    q1, q0 = polar(cx, cy, ri, a1), polar(cx, cy, ri, a0)
    return (f"M{pt(*p0)} A{f(ro)} {f(ro)} 0 {large} 1 {pt(*p1)} L{pt(*q1)} "
            f"A{f(ri)} {f(ri)} 0 {large} 0 {pt(*q0)} Z")

def arc_head(cx, cy, ro, ri, a, length, spread=1.6):
    """An arrow head at angle a of a band, pointing clockwise along it."""
    mid = (ro + ri) / 2
    bo, bi = polar(cx, cy, ro + spread, a), polar(cx, cy, ri - spread, a)
    mx, my = polar(cx, cy, mid, a)
    t = math.radians(a)
    tip = (mx - math.sin(t) * length, my + math.cos(t) * length)
    return poly(bo, tip, bi)

def rot_rect(x0, y0, x1, y1, w):
    """A bar of width w from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy)
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    return poly((x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy))

def svg(*paths, transform=None):
    body = "".join(f'<path fill-rule="evenodd" d="{p}"/>' for p in paths)
    if transform:
        body = f'<g transform="{transform}">{body}</g>'
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" '
            f'viewBox="0 0 16 16">{body}</svg>\n')

def clock_hands(cx, cy, up, right):
    return [rect(cx - 0.65, cy - up, 1.3, up + 0.65), rect(cx - 0.65, cy - 0.65, right + 0.65, 1.3)]

def clockwise_clock():
    return [band(8, 8, 7, 5.6, -60, 210), arc_head(8, 8, 7, 5.6, 210, 2.6),
            *clock_hands(8, 8, 3.4, 2.6)]

def crescent():
    # Outer circle (8, 8.4) r 4.6 minus the circle (10.4, 6.2) r 3.9.
    c1, r1, c2, r2 = (8.0, 8.4), 4.6, (10.4, 6.2), 3.9
    d = math.dist(c1, c2)
    a = (r1 * r1 - r2 * r2 + d * d) / (2 * d)
    h = math.sqrt(r1 * r1 - a * a)
    ex, ey = (c2[0] - c1[0]) / d, (c2[1] - c1[1]) / d
    px, py = c1[0] + a * ex, c1[1] + a * ey
    i1 = (px + h * ey, py - h * ex)
    i2 = (px - h * ey, py + h * ex)
    return (f"M{pt(*i1)} A{f(r1)} {f(r1)} 0 1 0 {pt(*i2)} "
            f"A{f(r2)} {f(r2)} 0 0 1 {pt(*i1)} Z")

def gear():
    teeth = [rot_rect(*polar(8, 8, 4.8, a), *polar(8, 8, 7.3, a), 2.4) for a in range(0, 360, 45)]
    return [circle(8, 8, 5.4) + " " + circle(8, 8, 3.3), *teeth,
            rot_rect(6.2, 9.8, 9.3, 6.7, 1.2), circle(9.6, 6.4, 1.0)]

def page_outline(fold):
    if fold:
        return (poly((2.5, 0.8), (9.8, 0.8), (13.5, 4.5), (13.5, 15.2), (2.5, 15.2)) + " " +
                poly((4, 2.3), (9, 2.3), (9, 5.3), (12, 5.3), (12, 13.7), (4, 13.7)))
    return rrect(1.5, 0.8, 10, 14.4, 1) + " " + rect(3, 2.3, 7, 11.4)

def pencil(x0, y0, x1, y1, w):
    """A pencil from its end (x0, y0) to its tip (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    tip_len = w * 1.1
    bx, by = x1 - ux * tip_len, y1 - uy * tip_len
    ox, oy = -uy * w / 2, ux * w / 2
    body = rot_rect(x0 + ux * 0.0, y0 + uy * 0.0, bx - ux * 0.5, by - uy * 0.5, w)
    tip = poly((bx + ox, by + oy), (x1, y1), (bx - ox, by - oy))
    return [body, tip]

def eye():
    outer = "M0.8 8 Q8 0.6 15.2 8 Q8 15.4 0.8 8 Z"
    inner = "M2.8 8 Q8 2.8 13.2 8 Q8 13.2 2.8 8 Z"
    return [outer + " " + inner, circle(8, 8, 2.1), rot_rect(2.2, 14.2, 13.8, 1.8, 1.5)]

ICONS = {
    # office copier with paper trays
    0: svg(rect(4.5, 0.6, 7, 1.6), rrect(2.5, 2.8, 11, 2, 0.6),
           rrect(1, 5.4, 14, 7.2, 1) + " " + rect(3, 9.2, 10, 1.2),
           rect(2.5, 13.2, 11, 1.2), rect(4, 14.9, 8, 0.9)),
    # page with folded corner and an arrow pointing down into it
    1: svg(page_outline(True), rect(7.2, 5.5, 1.6, 3.6), poly((5, 8.6), (11, 8.6), (8, 12))),
    # clock face, arrow running round it counter-clockwise
    2: svg(*clockwise_clock(), transform="matrix(-1 0 0 1 16 0)"),
    # clock face, arrow running round it clockwise
    3: svg(*clockwise_clock()),
    # waste bin
    4: svg(rect(5.8, 0.8, 4.4, 1.6), rrect(1.8, 2.6, 12.4, 1.7, 0.5),
           poly((2.9, 5.1), (13.1, 5.1), (12, 15.2), (4, 15.2)) + " " + rect(5.2, 7, 1.2, 6.2) +
           " " + rect(7.4, 7, 1.2, 6.2) + " " + rect(9.6, 7, 1.2, 6.2)),
    # thick arrow up
    5: svg(poly((8, 0.8), (14.5, 7.6), (10.6, 7.6), (10.6, 15.2), (5.4, 15.2), (5.4, 7.6),
                (1.5, 7.6))),
    # thick arrow down
    6: svg(poly((8, 15.2), (14.5, 8.4), (10.6, 8.4), (10.6, 0.8), (5.4, 0.8), (5.4, 8.4),
                (1.5, 8.4))),
    # clock face inside a dashed circular arrow turning clockwise
    7: svg(*[band(8, 8, 7.6, 6.3, a, a + 32) for a in (-70, -25, 20, 65, 110, 155)],
           arc_head(8, 8, 7.6, 6.3, 187, 2.4, 1.4),
           circle(8, 8, 4.4) + " " + circle(8, 8, 3.2), *clock_hands(8, 8, 2.2, 1.7)),
    # gear wheel with a spanner inside
    8: svg(*gear()),
    # plus sign in a circle
    9: svg(circle(8, 8, 7.2) + " " + circle(8, 8, 5.7), rect(4.5, 7.25, 7, 1.5),
           rect(7.25, 4.5, 1.5, 7)),
    # minus sign in a rounded square
    10: svg(rrect(0.8, 0.8, 14.4, 14.4, 3) + " " + rrect(2.3, 2.3, 11.4, 11.4, 1.8),
            rect(4.5, 7.25, 7, 1.5)),
    # four corner brackets forming a frame
    11: svg(poly((1, 1), (6, 1), (6, 2.6), (2.6, 2.6), (2.6, 6), (1, 6)),
            poly((15, 1), (10, 1), (10, 2.6), (13.4, 2.6), (13.4, 6), (15, 6)),
            poly((1, 15), (6, 15), (6, 13.4), (2.6, 13.4), (2.6, 10), (1, 10)),
            poly((15, 15), (10, 15), (10, 13.4), (13.4, 13.4), (13.4, 10), (15, 10))),
    # crescent moon on a filled rounded square
    12: svg(rrect(0.8, 0.8, 14.4, 14.4, 3) + " " + crescent()),
    # globe with a map pin
    13: svg(circle(6.6, 9.2, 5.9) + " " + circle(6.6, 9.2, 4.6),
            "M6.6 3.3 Q3.4 9.2 6.6 15.1 Q9.8 9.2 6.6 3.3 Z M6.6 5.2 Q4.8 9.2 6.6 13.2 "
            "Q8.4 9.2 6.6 5.2 Z",
            rect(1.2, 8.55, 10.8, 1.3),
            "M12.4 0.6 A2.9 2.9 0 0 1 15.3 3.5 C15.3 5.3 13.6 6.6 12.4 8.6 C11.2 6.6 9.5 5.3 9.5 3.5 "
            "A2.9 2.9 0 0 1 12.4 0.6 Z " + circle(12.4, 3.5, 1.1)),
    # three horizontal slider bars with round knobs
    14: svg(rect(1, 2.8, 14, 1.4), rect(1, 7.3, 14, 1.4), rect(1, 11.8, 14, 1.4),
            circle(5, 3.5, 2.1), circle(11, 8, 2.1), circle(7, 12.5, 2.1)),
    # page with a pencil
    15: svg(page_outline(False), *pencil(14.6, 4.2, 6.8, 12.6, 2.6)),
    # mouse pointer arrow
    16: svg(poly((3, 0.8), (3, 13.6), (6.1, 10.8), (8.3, 15.2), (10.4, 14.2), (8.3, 9.9),
                 (12.4, 9.9))),
    # pencil pointing up
    17: svg(poly((8, 0.6), (10.2, 5), (5.8, 5)), rect(5.8, 5.6, 4.4, 7), rect(5.8, 13.2, 4.4, 2.2)),
    # slanted highlighter marker
    18: svg(rect(5.9, 0.6, 4.2, 2.6), rect(5.2, 3.8, 5.6, 6.4), poly((6, 10.8), (10, 10.8), (10, 13),
                                                                  (6, 15.4)),
            transform="rotate(40 8 8)"),
    # solid arrowhead pointing to the top right
    19: svg(poly((14.6, 1.4), (9.6, 14.6), (7.6, 8.4), (1.4, 6.4))),
    # rounded rectangle outline
    20: svg(rrect(0.8, 2.8, 14.4, 10.4, 2.6) + " " + rrect(2.4, 4.4, 11.2, 7.2, 1.2)),
    # circle outline
    21: svg(circle(8, 8, 7) + " " + circle(8, 8, 5.4)),
    # capital T beside a vertical double-headed arrow
    22: svg(rect(0.8, 1.6, 8.4, 1.8), rect(4.1, 1.6, 1.8, 12.8), rect(11.8, 4, 1.4, 8),
            poly((9.9, 5), (12.5, 1.6), (15.1, 5)), poly((9.9, 11), (12.5, 14.4), (15.1, 11))),
    # curved arrow bending back to the left
    23: svg(poly((0.8, 5), (5.2, 1.2), (5.2, 8.8)), rect(5, 4.2, 4.1, 1.6),
            band(9, 9, 4.8, 3.2, -90, 90), rect(4, 12.2, 5.1, 1.6)),
    # plus sign in a circle (the same drawing as 9)
    24: None,
    # eye crossed out
    25: svg(*eye()),
    # crop mark: two interlocking corner brackets with a diagonal line
    26: svg(poly((3.4, 0.6), (5, 0.6), (5, 11), (15.4, 11), (15.4, 12.6), (3.4, 12.6)),
            poly((0.6, 3.4), (12.6, 3.4), (12.6, 15.4), (11, 15.4), (11, 5), (0.6, 5)),
            rot_rect(6.2, 9.8, 9.8, 6.2, 1.2)),
    # padlock
    27: svg(band(8, 6.6, 4.3, 2.8, 180, 360), rect(3.7, 6.5, 1.5, 1.4), rect(10.8, 6.5, 1.5, 1.4),
            rrect(2.2, 7.4, 11.6, 8, 1.4) + " " + circle(8, 10.6, 1.3) + " " +
            rect(7.4, 11.2, 1.2, 2.6)),
}
ICONS[24] = ICONS[9]

for n, text in ICONS.items():
    with open(f"icon{n}.svg", "w") as out:
        out.write(text)
