#!/usr/bin/env python3
"""Writes the sample installation tree under data/: host INI files, two invented gauge
models (one with a single R_b table, one with split R_b Hi / R_b Lo tables), their device
descriptions, the chemistry list with its chemistry files, and the chemistry templates.

Every name and number here is invented for this project. The files it writes are committed,
so run it again only to change the samples. An optional argument names another folder to write
the tree into (the test that holds data/ to this script writes into a scratch folder)."""

import os
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")

# Subclass IDs of the invented gauge family.
SAFETY, CHARGE, INTEGRITY, REGISTERS = 3, 9, 57, 64
CAL_DATA, CAL_CURRENT = 104, 105
OL_CFG, THRESHOLDS = 70, 71
OCVA, OCVB = 120, 121
RB, RB_HI, RB_LO = 124, 125, 126
RA0, RA0X = 130, 131


def write(path, text):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", newline="\n") as f:
        f.write(text)


def cfg(classes):
    """The stored form of a parameter file; classes = [(name, [(sub, id, [items])])]."""
    out = ["# kvValmo parameter file", "kvcfg 1"]
    for cname, subs in classes:
        out += ["", "class: " + cname]
        for sname, sid, items in subs:
            out.append("  subclass: %s, %d" % (sname, sid))
            for name, offset, typ, value in items:
                out.append("    item: %s, %d, %s, %s, %s" % (name, offset, typ, value, value))
    return "\n".join(out) + "\n"


def curve(knots, n):
    """n points of a piecewise-linear curve through (fraction, value) knots."""
    pts = []
    for i in range(n):
        s = i / (n - 1)
        for (s0, v0), (s1, v1) in zip(knots, knots[1:]):
            if s0 <= s <= s1:
                pts.append(round(v0 + (v1 - v0) * (s - s0) / (s1 - s0)))
                break
    return pts


def resistances(base, n=15):
    """Cell resistance over 15 depth-of-discharge points: flat, rising towards empty."""
    return [round(base * (1.0 + 0.04 * k + (2.2 if k == n - 1 else 0.0) + (0.6 if k == n - 2 else 0.0)))
            for k in range(n)]


class Chemistry:
    def __init__(self, chem_id, description, knots, rb, ra, cells):
        self.chem_id, self.description, self.cells = chem_id, description, cells
        self.ocva = curve(knots, 40)
        self.ocvb = [v - 15 for v in self.ocva]
        self.rb = resistances(rb)
        self.rb_hi = [round(r * 1.12) for r in self.rb]
        self.rb_lo = [round(r * 0.9) for r in self.rb]
        self.ra = resistances(ra)
        self.ra_flag = "0055"
        self.max_v = self.ocva[22]
        self.min_v = self.ocva[14]

    def ocv_class(self):
        return ("OCV Table", [
            ("OCVa Table", OCVA, [("Chem ID", 0, "H2", self.chem_id)] +
             [("Voltage_a %d" % i, 2 + 2 * i, "I2", v) for i, v in enumerate(self.ocva)]),
            ("OCVb Table", OCVB, [("Voltage_b %d" % i, 2 * i, "I2", v) for i, v in enumerate(self.ocvb)]),
        ])

    def ra_class(self):
        return ("Ra Table", [
            ("R_a0", RA0, [("Cell0 R_a flag", 0, "H2", self.ra_flag)] +
             [("Cell0 R_a %d" % i, 2 + 2 * i, "I2", v) for i, v in enumerate(self.ra)]),
            ("R_a0x", RA0X, [("xCell0 R_a flag", 0, "H2", "FFFF")] +
             [("xCell0 R_a %d" % i, 2 + 2 * i, "I2", v) for i, v in enumerate(self.ra)]),
        ])

    def limits_class(self):
        return ("Gas Gauging", [("OL Cfg", OL_CFG, [
            ("Q Invalid MaxV", 0, "I2", self.max_v), ("Q Invalid MinV", 2, "I2", self.min_v)])])

    def rb_items(self, values):
        return [("R_b %d" % k, 2 * k, "I2", v) for k, v in enumerate(values)]

    def chem_file(self, split):
        if split:
            rb = ("R_b Table", [("R_b_hi Table", RB_HI, self.rb_items(self.rb_hi)),
                                ("R_b_lo Table", RB_LO, self.rb_items(self.rb_lo))])
        else:
            rb = ("R_b Table", [("R_b Table", RB, self.rb_items(self.rb))])
        return cfg([self.ocv_class(), rb, self.ra_class(), self.limits_class()])

    def checksum(self, split):
        """The static chemistry checksum a gauge holds for this chemistry."""
        def both(v):
            v &= 0xFFFF
            return (v >> 8) + (v & 0xFF)
        total = both(int(self.chem_id.rjust(4, "0"), 16))
        rbs = self.rb_hi + self.rb_lo if split else self.rb
        for v in self.ocva + self.ocvb + rbs + [self.max_v, self.min_v]:
            total += both(v)
        return "%04X" % (total & 0x7FFF)


CHEMISTRIES = [
    Chemistry("1210", "LiCoO2/graphite 2200mAh cylindrical",
              [(0, 3000), (0.05, 3450), (0.15, 3620), (0.4, 3760), (0.7, 3930), (0.9, 4080), (1, 4190)],
              rb=62, ra=48, cells=["Norvane : NV-18650A", "Pelham Cellworks : PC22H", "Quillon : Q18-22"]),
    Chemistry("315", "LiMn2O4/graphite 1500mAh",
              [(0, 3000), (0.05, 3550), (0.2, 3800), (0.5, 3950), (0.8, 4080), (1, 4200)],
              rb=80, ra=55, cells=["Norvane : NV-15M", "Keswick Cells : KC15"]),
    Chemistry("4402", "LiFePO4/graphite 1100mAh",
              [(0, 2800), (0.05, 3150), (0.15, 3250), (0.5, 3290), (0.85, 3330), (0.95, 3380), (1, 3500)],
              rb=45, ra=30, cells=["Tarrow Energy : TE26650F"]),
    Chemistry("2107", "NMC/graphite 3000mAh (no qualified cells yet)",
              [(0, 3000), (0.05, 3400), (0.2, 3580), (0.5, 3720), (0.8, 3960), (1, 4200)],
              rb=52, ra=40, cells=[]),
    Chemistry("3318", "LiCoO2/graphite polymer 4000mAh",
              [(0, 3000), (0.1, 3600), (0.5, 3830), (0.9, 4200), (1, 4350)],
              rb=38, ra=28, cells=["Pelham Cellworks : PP4040", "Alderwick : AW-4000P"]),
    Chemistry("5120", "NCA/graphite 3400mAh cylindrical",
              [(0, 2900), (0.05, 3300), (0.2, 3500), (0.5, 3650), (0.8, 3950), (1, 4200)],
              rb=58, ra=44, cells=["Keswick Cells : KC34N"]),
]

# The firmware's own chemistry: what a fresh gauge holds before any update.
DEFAULT = Chemistry("0100", "default", [(0, 3000), (0.05, 3420), (0.2, 3650), (0.5, 3800), (0.8, 4000), (1, 4180)],
                    rb=60, ra=46, cells=[])
CUSTOM = Chemistry("9101", "custom lab blend", [(0, 3050), (0.1, 3580), (0.5, 3810), (0.9, 4110), (1, 4200)],
                   rb=50, ra=36, cells=[])


def cc_delta(gain):
    """The coulomb-counter delta that goes with a gain (mA per count)."""
    return "%.2f" % (gain * 1193046)


# The calibration rows a fresh gauge holds, by calibration style: the first row (Cal Data)
# lays out the style's constants; the second (Cal Current) is the same in every style here.
CAL_CURRENT_ROW = [("Cal Current", 0, "I2", "-2000"), ("Cal Temp", 2, "I2", "250"),
                   ("Filter", 4, "U1", "239"), ("CC Cal Time", 5, "U1", "20")]
CAL_ROWS = {
    6: ([("CC Gain", 0, "F4", "0.9612"), ("CC Delta", 4, "F4", cc_delta(0.9612)),
         ("CC Offset", 8, "I2", "0"), ("Board Offset", 10, "U1", "0"),
         ("Deadband", 11, "U1", "3"), ("Ext Temp Offset", 12, "I1", "0"),
         ("Int Temp Offset", 13, "I1", "0"), ("Voltage Scale", 14, "U2", "20451"),
         ("Pack Gain", 16, "U2", "21874")], CAL_CURRENT_ROW),
    2: ([("CC Gain", 0, "F4", "0.9487"), ("CC Delta", 4, "F4", cc_delta(0.9487)),
         ("CC Offset", 8, "I2", "0"), ("Pack V Offset", 10, "I1", "0"),
         ("Ext Temp Offset", 11, "I1", "0"), ("Voltage Divider", 12, "U2", "5020"),
         ("Deadband", 14, "U1", "3")], CAL_CURRENT_ROW),
}


class Device:
    def __init__(self, key, encr, ini, split, style, opconfig):
        self.key, self.encr, self.ini, self.split, self.style, self.opconfig = key, encr, ini, split, style, opconfig

    def calibration(self):
        row1, row2 = CAL_ROWS[self.style]
        return ("Calibration", [("Cal Data", CAL_DATA, row1), ("Cal Current", CAL_CURRENT, row2)])

    def description(self, chem):
        d = chem
        configuration = ("Configuration", [
            ("Safety", SAFETY, [("OT Chg", 0, "I2", "550"), ("OT Chg Time", 2, "U1", "2"),
                                ("OT Dsg", 3, "I2", "600"), ("OT Dsg Time", 5, "U1", "2")]),
            ("Charge", CHARGE, [("Charge Inhibit Temp Low", 0, "I2", "0"),
                                ("Charge Inhibit Temp High", 2, "I2", "450"),
                                ("Taper Current", 4, "I2", "100"), ("Taper Voltage", 6, "I2", "100")]),
            ("Integrity Data", INTEGRITY, [("Static DF Signature", 0, "H2", "3A5C"),
                                           ("Static Chem DF Checksum", 2, "H2", d.checksum(self.split)),
                                           ("All DF Checksum", 4, "H2", "0000")]),
            ("Registers", REGISTERS, [("Operation Cfg", 0, "H2", self.opconfig),
                                      ("Pack Cfg", 2, "H2", "0161")]),
        ])
        gas = ("Gas Gauging", [
            ("OL Cfg", OL_CFG, [("Q Invalid MaxV", 0, "I2", d.max_v), ("Q Invalid MinV", 2, "I2", d.min_v),
                                ("Term Voltage", 4, "I2", "3000"), ("Term Min Cell V", 6, "I2", "2800"),
                                ("Update Interval", 8, "U1", "1")]),
            ("Current Thresholds", THRESHOLDS, [("Dsg Current Threshold", 0, "I2", "60"),
                                                ("Chg Current Threshold", 2, "I2", "75"),
                                                ("Quit Current", 4, "I2", "40")]),
        ])
        if self.split:
            rb = [("R_b Hi Table", [("R_b Hi Table", RB_HI, d.rb_items(d.rb_hi))]),
                  ("R_b Lo Table", [("R_b Lo Table", RB_LO, d.rb_items(d.rb_lo))])]
        else:
            rb = [("R_b Table", [("R_b Table", RB, d.rb_items(d.rb))])]
        return [configuration, self.calibration(), gas, d.ocv_class()] + rb + [d.ra_class()]


DEVICES = [
    Device("550_1_10", "kv550_1_10.encr", "kv550.ini", split=False, style=6, opconfig="0929"),
    Device("551_2_01", "kv551_2_01.encr", "kv551.ini", split=True, style=2, opconfig="0129"),
]


# The products a line builds on the sample devices (docs/procedures.md): the gauge each
# expects, the chemistry it programs, its steps in order, where its references come from and
# the limits each step must meet. A style without a board offset has no board-offset step.
PRODUCTS = [
    ("PK-4S2P", "PN-4S2P-01", "550_1_10", "1210",
     ["chemistry", "cc-offset", "board-offset", "volt-temp", "pack-current", "verify"],
     [("CC Gain", "0.8 .. 1.2"), ("CC Delta", "950000 .. 1450000")]),
    ("PK-3S1P", "PN-3S1P-01", "551_2_01", "4402",
     ["chemistry", "cc-offset", "volt-temp", "pack-current", "verify"],
     [("CC Gain", "0.8 .. 1.2"), ("CC Delta", "950000 .. 1450000")]),
]


def product_ini(name, part, device, chem, steps, ranges):
    lines = ["; %s: the procedure a line runs on each pack (docs/procedures.md)" % name,
             "[Product]", "Name=" + name, "PartNumber=" + part, "Device=" + device,
             "Chemistry=" + chem, "FastProgramming=0", "", "[Steps]"]
    lines += ["%d=%s" % (n, s) for n, s in enumerate(steps, 1)]
    lines += ["", "[References]", "Voltage=option", "Temperature=option", "Current=option",
              "", "[Fixture]", "Load=simulator", "", "[Limits]",
              "VoltageReference=3 %", "TemperatureReference=5 degC", "CurrentReference=10 %",
              "VoltageResidual=5 mV", "TemperatureResidual=0.5 degC", "CurrentResidual=10 mA",
              "OffsetLoad=5 mA"]
    lines += ["%s=%s" % r for r in ranges]
    return "\n".join(lines) + "\n"


def png(width, height, pixel):
    """An RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def check_mark(size=32, thickness=3.2):
    """A green tick on a transparent ground: two strokes, from the left down to the foot and
    from the foot up to the right."""
    foot, left, right = (0.40 * size, 0.78 * size), (0.12 * size, 0.50 * size), (0.88 * size, 0.18 * size)

    def distance(px, py, a, b):
        (ax, ay), (bx, by) = a, b
        t = max(0.0, min(1.0, ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
        return ((px - ax - t * (bx - ax)) ** 2 + (py - ay - t * (by - ay)) ** 2) ** 0.5

    def pixel(x, y):
        d = min(distance(x + 0.5, y + 0.5, left, foot), distance(x + 0.5, y + 0.5, foot, right))
        alpha = max(0.0, min(1.0, thickness - d))
        return (0x1E, 0x9E, 0x3A, round(255 * alpha))

    return png(size, size, pixel)


def write_bytes(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def template(device_classes, keep):
    """A template: the chemistry subclasses of a device, with the voltage limits of OL Cfg."""
    out = []
    for cname, subs in device_classes:
        kept = []
        for sname, sid, items in subs:
            if sname == "OL Cfg":
                kept.append((sname, sid, [i for i in items if i[0].startswith("Q Invalid")]))
            elif sname in keep:
                kept.append((sname, sid, items))
        if kept:
            out.append((cname, kept))
    return cfg(out)


def main():
    write("kvValmo.ini",
          "; kvValmo host settings\n[Targets]\n" +
          "".join("%s=%s\n" % (d.key, d.ini) for d in DEVICES) +
          "\n[Records]\n; Where the station stands: each pack run names its site and line.\n"
          "Site=works-1\nLine=line-A\n")
    for d in DEVICES:
        write(d.ini, "[DataFlash]\nDefaults=%s\n\n[AutoDetect]\nMA=0\n\n[UILogging]\nLog=0\n\n"
                     "[SoftwareCalibration]\nCalStyle=%d\nCalDebug=0\n\n"
                     "[ROM Mode]\nProgramRow=0A\n" % (d.encr, d.style))
        write(d.encr, cfg(d.description(DEFAULT)))

    for p in PRODUCTS:
        write("Products/%s.ini" % p[0], product_ini(*p))

    # The full-access key is the simulated gauge's default one.
    write("Plugins/kvCHEM.ini", "[File]\nName=kvCHEM.ini\n\n[Misc Globals]\nMAC_ADDRESS=0\n"
                                "FullAccessKey=0414 3672\nAdvancedTasks=0\nFastProgramming=0\n")
    chem_ini = ["[File]", "Name=Chem.ini", "Version=2.14", "", "[Chemistry]",
                "NumChemFiles=%d" % len(CHEMISTRIES)]
    for n, c in enumerate(CHEMISTRIES, 1):
        chem_ini += ["", "[%d_Chem]" % n, "ChemID=" + c.chem_id, "Description=" + c.description]
        if c.cells:
            chem_ini.append("NumKnownCells=%d" % len(c.cells))
            chem_ini += ["%d=%s" % (i, cell) for i, cell in enumerate(c.cells, 1)]
    write("Plugins/Chemistry/Chem.ini", "\n".join(chem_ini) + "\n")
    for c in CHEMISTRIES + [CUSTOM]:
        write("Plugins/Chemistry/%s.chem" % c.chem_id, c.chem_file(split=False))
        if c is not CUSTOM:
            write("Plugins/Chemistry/%s_Rb2.chem" % c.chem_id, c.chem_file(split=True))

    chem_subclasses = {"OCVa Table", "OCVb Table", "R_b Table", "R_b Hi Table", "R_b Lo Table", "R_a0", "R_a0x"}
    single, split = DEVICES[0].description(DEFAULT), DEVICES[1].description(DEFAULT)
    write("Plugins/Chemistry/NBTemplate/nb_single_rb.encr", template(single, chem_subclasses))
    write("Plugins/Chemistry/NBTemplate/nb_split_rb.encr", template(split, chem_subclasses))
    write("Plugins/Chemistry/HHTemplate/hh_single_rb.encr", template(single, chem_subclasses))

    # The calibration steps' done mark, beside the plug-in library that shows it.
    write_bytes("Plugins/done.png", check_mark())


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit("usage: make_sample_data.py [FOLDER]")
    if len(sys.argv) == 2:
        ROOT = sys.argv[1]
    main()
