#!/usr/bin/env python3
# Draws the toolbar buttons' 9 x 9 images of kscaprec as XPM files in this folder:
# one outline per button (its SHAPE mask), filled in the colour of each look, and the
# busy look of record, play and pause as a five-frame pulse. Run by hand after a change;
# the XPM files are what the build installs.
import os

SIZE = 9


def circle(x, y):
    return (x - 4) ** 2 + (y - 4) ** 2 <= 20


def triangle(x, y):
    return 1 <= x <= 8 and abs(y - 4) <= (8 - x) * 0.55


def bars(x, y):
    return 1 <= x <= 3 or 5 <= x <= 7


def square(x, y):
    return 1 <= x <= 7 and 1 <= y <= 7


def cross(x, y):
    return abs(x - y) <= 1 or abs(x + y - 8) <= 1


def eject(x, y):
    return (y <= 5 and abs(x - 4) <= y - 1) or y >= 7


BUTTONS = {  # name: (outline, base colour, animated busy look)
    "RecordButton": (circle, (0xE0, 0x10, 0x10), True),
    "PlayButton": (triangle, (0x10, 0xB0, 0x20), True),
    "PauseButton": (bars, (0x20, 0x50, 0xE0), True),
    "StopButton": (square, (0x30, 0x30, 0x30), False),
    "QuitButton": (cross, (0xA0, 0x20, 0x80), False),
    "LoadButton": (eject, (0xD0, 0x90, 0x10), False),
}


def scale(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c)


def mix(c, d, t):
    return tuple(int(a + (b - a) * t) for a, b in zip(c, d))


def hexcolor(c):
    return "#%02X%02X%02X" % c


def write(name, inside, fill):
    edge = scale(fill, 0.45)
    rows = []
    for y in range(SIZE):
        row = ""
        for x in range(SIZE):
            if not inside(x, y):
                row += " "
            elif all(0 <= x + dx < SIZE and 0 <= y + dy < SIZE and inside(x + dx, y + dy)
                     for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                row += "o"
            else:
                row += "."
        rows.append(row)
    ident = name.replace("-", "_").replace(".", "_")
    with open(name + ".xpm", "w") as f:
        f.write("/* XPM */\n")
        f.write("static char *%s[] = {\n" % ident)
        f.write('"%d %d 3 1",\n' % (SIZE, SIZE))
        f.write('"  c None",\n')
        f.write('". c %s",\n' % hexcolor(edge))
        f.write('"o c %s",\n' % hexcolor(fill))
        f.write(",\n".join('"%s"' % r for r in rows))
        f.write("\n};\n")


def main():
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    grey = (0x9A, 0x9A, 0x9A)
    white = (0xFF, 0xFF, 0xFF)
    yellow = (0xF0, 0xD0, 0x20)
    for name, (inside, base, animated) in BUTTONS.items():
        write(name + "-active", inside, base)
        write(name + "-inactive", inside, grey)
        write(name + "-highlighted", inside, mix(base, white, 0.45))
        write(name + "-pressed", inside, scale(base, 0.6))
        if name in ("RecordButton", "PlayButton", "PauseButton", "StopButton"):
            write(name + "-waiting", inside, yellow)
        if animated:
            write(name + "-activity-highlighted", inside, mix(base, white, 0.7))
            for n, t in enumerate((0.0, 0.25, 0.5, 0.25, 0.1)):
                write("%s-activity.anim-%03d" % (name, n), inside, mix(base, white, t))


main()
