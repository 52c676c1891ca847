#!/usr/bin/env python3
"""Draws the engine's own images into assets/ (installed beside the
executable): "fenwhistle-controller.png", the 1280x720 game pad of the
controller configuration screen, every control centred under the 41x41
highlight the screen draws for it; "console-logo.png", the 40x40 badge of
the console and the notification strip (a white whistle on a blue
rounded square). Shapes are signed distance fields
filled with a one-pixel antialiased edge; the background stays
transparent. The images are committed: run this by hand only to remake
them (python3 scripts/make_images.py [output directory [image ...]]). Standard library
only."""
import math
import os
import struct
import sys
import zlib

W, H = 1280, 720

# Lower-left corners of the screen's highlights (logical coordinates, y up),
# in the screen's part order; each control is drawn centred under its box.
HIGHLIGHTS = {
    'a': (919, 282), 'b': (960, 323), 'x': (878, 323), 'y': (919, 365),
    '-leftx': (433, 246), '+leftx': (497, 246), '-lefty': (466, 283), '+lefty': (466, 218),
    'leftstick': (466, 246),
    '-rightx': (741, 246), '+rightx': (802, 246), '-righty': (773, 283), '+righty': (773, 218),
    'rightstick': (772, 246),
    'leftshoulder': (263, 465), 'lefttrigger': (263, 503),
    'rightshoulder': (977, 465), 'righttrigger': (977, 503),
    'dpup': (318, 365), 'dpright': (360, 322), 'dpdown': (318, 280), 'dpleft': (275, 322),
    'back': (570, 402), 'guide': (619, 448), 'start': (669, 402),
}


def centre(name):
    """The centre of a control's highlight in image pixels (y down)."""
    x, y = HIGHLIGHTS[name]
    return x + 20.5, H - (y + 20.5)


class Canvas:
    """Premultiplied RGBA floats, composited with "over"."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        n = w * h
        self.r = [0.0] * n
        self.g = [0.0] * n
        self.b = [0.0] * n
        self.a = [0.0] * n

    def fill(self, sdf, box, colour, alpha=1.0, soft=0.0):
        """Fills where sdf < 0 inside box (x0, y0, x1, y1); `soft` widens the
        edge ramp (for shadows)."""
        cr, cg, cb = (c / 255.0 for c in colour)
        x0, y0, x1, y1 = (int(math.floor(box[0])), int(math.floor(box[1])),
                          int(math.ceil(box[2])), int(math.ceil(box[3])))
        x0, y0 = max(x0, 0), max(y0, 0)
        x1, y1 = min(x1, self.w), min(y1, self.h)
        ramp = 1.0 + 2.0 * soft
        R, G, B, A = self.r, self.g, self.b, self.a
        for py in range(y0, y1):
            fy = py + 0.5
            row = py * self.w
            for px in range(x0, x1):
                d = sdf(px + 0.5, fy)
                cov = (0.5 + soft - d) / ramp
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                s = cov * alpha
                i = row + px
                k = 1.0 - s
                R[i] = cr * s + R[i] * k
                G[i] = cg * s + G[i] * k
                B[i] = cb * s + B[i] * k
                A[i] = s + A[i] * k

    def png(self):
        raw = bytearray()
        R, G, B, A = self.r, self.g, self.b, self.a
        for py in range(self.h):
            raw.append(0)
            row = py * self.w
            for i in range(row, row + self.w):
                a = A[i]
                if a <= 0.0:
                    raw += b'\0\0\0\0'
                    continue
                raw += bytes((min(255, int(R[i] / a * 255 + 0.5)), min(255, int(G[i] / a * 255 + 0.5)),
                              min(255, int(B[i] / a * 255 + 0.5)), min(255, int(a * 255 + 0.5))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack('>IIBBBBB', self.w, self.h, 8, 6, 0, 0, 0)
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) +
                chunk(b'IEND', b''))


# Signed distance functions (negative inside), in image pixels.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rbox(cx, cy, hw, hh, r):
    """A rectangle of half sizes hw, hh with corners rounded by r."""
    def f(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return f


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def f(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / ll if ll else 0.0
        t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return f


def polygon(points):
    """A convex polygon given clockwise on screen (y down); the distance is
    exact along the edges, which is all an antialiased fill needs."""
    edges = []
    n = len(points)
    for i in range(n):
        (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
        ex, ey = x1 - x0, y1 - y0
        length = math.hypot(ex, ey)
        # Outward normal of a clockwise (on screen) polygon.
        edges.append((x0, y0, ey / length, -ex / length))

    def f(x, y):
        return max((x - x0) * nx + (y - y0) * ny for x0, y0, nx, ny in edges)
    return f


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def smooth_union(k, *fs):
    """A union whose inner corners are filled with a fillet of about k."""
    def f(x, y):
        d = fs[0](x, y)
        for g in fs[1:]:
            e = g(x, y)
            h = max(k - abs(d - e), 0.0) / k
            d = min(d, e) - h * h * k * 0.25
        return d
    return f


def inset(f, by):
    return lambda x, y: f(x, y) + by


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2.0


def arrow(cx, cy, direction, size):
    """A small triangle pointing left, right, up or down (on screen)."""
    s = size
    tips = {
        'left': [(cx - s, cy), (cx + s * 0.6, cy - s), (cx + s * 0.6, cy + s)],
        'right': [(cx + s, cy), (cx - s * 0.6, cy + s), (cx - s * 0.6, cy - s)],
        'up': [(cx, cy - s), (cx + s, cy + s * 0.6), (cx - s, cy + s * 0.6)],
        'down': [(cx, cy + s), (cx - s, cy - s * 0.6), (cx + s, cy - s * 0.6)],
    }
    pts = tips[direction]
    # Clockwise on screen whichever way it points.
    area = sum(pts[i][0] * pts[(i + 1) % 3][1] - pts[(i + 1) % 3][0] * pts[i][1] for i in range(3))
    if area < 0:
        pts.reverse()
    return polygon(pts)


def bbox_of(cx, cy, hw, hh, pad=3):
    return (cx - hw - pad, cy - hh - pad, cx + hw + pad, cy + hh + pad)


def arc_points(cx, cy, r, a0, a1, steps=10):
    return [(cx + r * math.cos(a0 + (a1 - a0) * i / steps), cy + r * math.sin(a0 + (a1 - a0) * i / steps))
            for i in range(steps + 1)]


def polyline(points, width):
    return union(*[capsule(points[i][0], points[i][1], points[i + 1][0], points[i + 1][1], width)
                   for i in range(len(points) - 1)])


def letter(ch, cx, cy, size, width):
    """A stroked capital (A, B, X, Y) of half height `size`."""
    def p(u, v):
        return (cx + u * size, cy - v * size)
    if ch == 'A':
        strokes = [[p(-0.55, -0.75), p(0, 0.75), p(0.55, -0.75)], [p(-0.32, -0.15), p(0.32, -0.15)]]
    elif ch == 'X':
        strokes = [[p(-0.5, -0.75), p(0.5, 0.75)], [p(-0.5, 0.75), p(0.5, -0.75)]]
    elif ch == 'Y':
        strokes = [[p(-0.52, 0.75), p(0, 0.05), p(0.52, 0.75)], [p(0, 0.05), p(0, -0.75)]]
    elif ch == 'B':
        top = [p(-0.42, 0.75), p(0.05, 0.75)] + arc_points(cx + 0.05 * size, cy - 0.38 * size, 0.37 * size,
                                                           -math.pi / 2, math.pi / 2)[1:] + [p(-0.42, 0.01)]
        bottom = [p(-0.42, 0.01), p(0.1, 0.01)] + arc_points(cx + 0.1 * size, cy + 0.37 * size, 0.38 * size,
                                                            -math.pi / 2, math.pi / 2)[1:] + [p(-0.42, -0.75)]
        strokes = [[p(-0.42, -0.75), p(-0.42, 0.75)], top, bottom]
    else:
        raise ValueError(ch)
    return union(*[polyline(s, width) for s in strokes])


def draw_controller():
    c = Canvas(W, H)

    body_light = (214, 218, 226)
    body_edge = (84, 90, 104)
    dark = (58, 61, 70)
    darker = (40, 42, 48)
    cap = (104, 108, 120)
    mark = (226, 229, 236)

    # Triggers, then shoulder buttons: both sit behind the body's top edge.
    for side in ('left', 'right'):
        tx, ty = centre(side + 'trigger')
        trig = rbox(tx, ty + 2, 46, 21, 14)
        c.fill(trig, bbox_of(tx, ty + 2, 46, 21), body_edge)
        c.fill(inset(trig, 3), bbox_of(tx, ty + 2, 46, 21), (150, 155, 168))
        sx, sy = centre(side + 'shoulder')
        sh = rbox(sx, sy + 4, 64, 25, 16)
        c.fill(sh, bbox_of(sx, sy + 4, 64, 25), body_edge)
        c.fill(inset(sh, 3), bbox_of(sx, sy + 4, 64, 25), (176, 181, 192))

    # The body: a wide rounded slab, a raised middle for the guide button
    # and two grips.
    main = rbox(640, H - 322.5, 412, 142.5, 92)
    bridge = rbox(640, H - 445, 112, 55, 45)
    grip_l = capsule(340, H - 280, 290, H - 192, 86)
    grip_r = capsule(940, H - 280, 990, H - 192, 86)
    body = smooth_union(40.0, main, bridge, grip_l, grip_r)
    body_box = (180, H - 510, 1100, H - 95)
    shadow = lambda x, y: body(x - 4, y - 8)
    c.fill(shadow, (180, H - 510, 1110, H - 80), (0, 0, 0), alpha=0.22, soft=7.0)
    c.fill(body, body_box, body_edge)
    c.fill(inset(body, 4), body_box, body_light)

    # Sticks: a dark well, the cap, an arrow for each direction under its
    # highlight, and a dot for the click.
    for side in ('left', 'right'):
        cx, cy = centre(side + 'stick')
        well = circle(cx, cy, 60)
        c.fill(well, bbox_of(cx, cy, 60, 60), darker)
        c.fill(circle(cx, cy + 2, 47), bbox_of(cx, cy + 2, 47, 47), (0, 0, 0), alpha=0.35, soft=3.0)
        c.fill(circle(cx, cy, 46), bbox_of(cx, cy, 46, 46), cap)
        c.fill(ring(cx, cy, 38, 2.5), bbox_of(cx, cy, 40, 40), (88, 92, 104))
        for d, name in (('left', '-%sx'), ('right', '+%sx'), ('up', '-%sy'), ('down', '+%sy')):
            ax, ay = centre(name % side)
            c.fill(arrow(ax, ay, d, 7), bbox_of(ax, ay, 8, 8), mark)
        c.fill(circle(cx, cy, 8), bbox_of(cx, cy, 8, 8), mark)
        c.fill(ring(cx, cy, 13, 2), bbox_of(cx, cy, 15, 15), mark, alpha=0.6)

    # The d-pad: a cross, an arrow on each arm.
    dx = (centre('dpleft')[0] + centre('dpright')[0]) / 2
    dy = (centre('dpup')[1] + centre('dpdown')[1]) / 2
    cross = union(rbox(dx, dy, 66, 21, 7), rbox(dx, dy, 21, 66, 7))
    c.fill(lambda x, y: cross(x, y - 3), bbox_of(dx, dy + 3, 68, 68), (0, 0, 0), alpha=0.3, soft=3.0)
    c.fill(cross, bbox_of(dx, dy, 68, 68), dark)
    c.fill(circle(dx, dy, 9), bbox_of(dx, dy, 9, 9), (74, 78, 88))
    for d, name in (('up', 'dpup'), ('right', 'dpright'), ('down', 'dpdown'), ('left', 'dpleft')):
        ax, ay = centre(name)
        c.fill(arrow(ax, ay, d, 8), bbox_of(ax, ay, 9, 9), mark)

    # Face buttons, each with its letter.
    faces = {'a': ((64, 168, 86), 'A'), 'b': ((206, 66, 62), 'B'), 'x': ((62, 112, 204), 'X'),
             'y': ((226, 186, 46), 'Y')}
    for name, (colour, ch) in faces.items():
        bx, by = centre(name)
        c.fill(circle(bx, by + 3, 20), bbox_of(bx, by + 3, 21, 21), (0, 0, 0), alpha=0.3, soft=2.0)
        c.fill(circle(bx, by, 20), bbox_of(bx, by, 20, 20), colour)
        c.fill(ring(bx, by, 17, 2), bbox_of(bx, by, 19, 19), (255, 255, 255), alpha=0.25)
        c.fill(letter(ch, bx, by, 11, 1.9), bbox_of(bx, by, 12, 12), (250, 250, 250))

    # Back and start: small pills with a mark each; guide: a round button
    # with a ring.
    for name in ('back', 'start'):
        px, py = centre(name)
        c.fill(rbox(px, py, 19, 10, 10), bbox_of(px, py, 19, 10), dark)
    bx, by = centre('back')
    c.fill(arrow(bx, by, 'left', 5), bbox_of(bx, by, 6, 6), mark)
    sx, sy = centre('start')
    c.fill(arrow(sx, sy, 'right', 5), bbox_of(sx, sy, 6, 6), mark)
    gx, gy = centre('guide')
    c.fill(circle(gx, gy, 22), bbox_of(gx, gy, 22, 22), dark)
    c.fill(ring(gx, gy, 12, 3), bbox_of(gx, gy, 14, 14), mark)
    c.fill(circle(gx, gy, 4), bbox_of(gx, gy, 4, 4), mark)
    return c


# The badge's colours; the left edge below the mouthpiece is plain badge,
# which is where a test can tell the logo from a missing texture.
LOGO_BADGE = (48, 96, 130)
LOGO_HOLE = (24, 40, 56)


def draw_console_logo():
    c = Canvas(40, 40)
    full = (0, 0, 40, 40)
    c.fill(rbox(20, 20, 19.5, 19.5, 8), full, LOGO_BADGE)
    c.fill(ring(20, 20, 17, 1.5), full, (255, 255, 255), alpha=0.2)
    # The whistle: a round chamber with a mouthpiece to its left and the
    # sound hole on its top.
    whistle = union(circle(23, 24, 9), rbox(14.5, 18, 8, 3.2, 1.5))
    c.fill(whistle, full, (250, 250, 250))
    c.fill(circle(23, 24, 3.5), full, LOGO_HOLE)
    c.fill(rbox(26, 15.8, 2.6, 1.4, 0.6), full, LOGO_HOLE)
    # Two short strokes of sound above the chamber.
    c.fill(capsule(30, 10, 33, 7, 0.9), full, (250, 250, 250))
    c.fill(capsule(33, 14, 36.5, 13, 0.9), full, (250, 250, 250))
    return c


IMAGES = {
    'fenwhistle-controller.png': draw_controller,
    'console-logo.png': draw_console_logo,
}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'assets')
    os.makedirs(out, exist_ok=True)
    # Named images only remake those.
    names = sys.argv[2:] or list(IMAGES)
    for name in names:
        path = os.path.join(out, name)
        with open(path, 'wb') as f:
            f.write(IMAGES[name]().png())
        print(path)


if __name__ == '__main__':
    main()
