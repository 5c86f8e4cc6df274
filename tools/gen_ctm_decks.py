#!/usr/bin/python3
"""Writes the built-in CTM climatology decks of quarvo-core/decks from public data.

    fort03_LLM.x   temperature (41 levels, K) and ozone (31 levels, ppmv)
    fort05.x       NOy (31 levels, ppbv), then a copy of fort51.x
    fort51.x       N2O (31 levels, ppbv)

Each deck holds 12 months x 18 latitudes (85S .. 85N by 10 degrees) on the
pressure-altitude grid of the model: level k at z* = 2k km, p = 1000 x 10^(-k/8)
hPa. Every number comes from the reference tables in tools/reference (or under
--reference DIR; see tools/README.md for the sources, fills and
extrapolations); the output is a pure function of those tables. Standard
library only, like the other generators, so the decks do not depend on a NumPy
version.

    /usr/bin/python3 tools/gen_ctm_decks.py [--reference DIR] [--out DIR] [--check] [--report]
"""

import argparse
import math
import sys
from pathlib import Path

from gen_atmosphere_decks import BAND_LATS, REPO, interp, lat_weights, read_rfm_atm, write_decks
from reference_inputs import add_reference_argument, stop_on_missing_input

MONTH_FILES = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
N_TEMP, N_CHEM = 41, 31
DECK_P = [1000.0 * 10.0 ** (-k / 8.0) for k in range(N_TEMP)]   # hPa, level k at z* = 2k km
COUNTS_LINE = "   18   12 latitudes x months"

# Titles sized so that the decks have their fixed byte counts.
TITLE_03 = "CTM climatology: temperature (K) CIRA-86; ozone (ppmv) McPeters-Labow; z*=0,2,...km"
TITLE_05 = "CTM climatology: NOy (ppbv) ACE-FTS 2004-2009"
TITLE_51 = "CTM climatology: N2O (ppbv) from ACE-FTS v2.2 (2004-2009); MIPAS 2001 x 319/317 below tropopause."
DECK_SIZES = {"fort03_LLM.x": 117402, "fort05.x": 111444, "fort51.x": 59312}

N2O_SURFACE = 319.0      # ppbv, mid-2000s tropospheric N2O; the MIPAS (2001) profiles are scaled to it
MIPAS_N2O_SURFACE = 317.0
NOY_FIT_N2O = (200.0, 320.0)   # ppbv: N2O range of the NOy-N2O fit
ACE_N2O_P_MAX = 500.0          # hPa: ACE N2O is used from here up
ACE_NOY_P_MAX = 115.0          # hPa: ACE NOy is used from here up (few bins below)


# ---------------------------------------------------------------- CIRA-86 temperature

def read_cira_temperature(ref):
    """{month: (ln p ascending-z list, [17 latitude columns])}; 999.0 read as missing."""
    lines = (ref / "climatology/cira86/cira86.dat").read_text().split("\n")
    out = {}
    for b in range(len(lines) // 37):   # blocks of 37 lines; the wind blocks may be left out
        head = lines[37 * b].strip()
        if not head.startswith("TEMPERATURE"):
            continue
        month = int(head[len("TEMPERATURE"):])
        rows = [lines[37 * b + 1 + i].split() for i in range(36)][::-1]   # surface first
        lnp = [math.log(1013.0) - float(r[0]) / 7.0 for r in rows]
        cols = [[None if float(r[2 + j]) == 999.0 else float(r[2 + j]) for r in rows] for j in range(17)]
        out[month] = (lnp, cols)
    assert len(out) == 12
    return out


def cira_column(lnp, col):
    """Temperatures at the deck pressures, linear in ln p; levels below the
    lowest defined CIRA level continue the ln p slope of the two above it."""
    first = next(i for i, v in enumerate(col) if v is not None)
    xs = [-v for v in lnp[first:]]
    ys = col[first:]
    out = []
    for p in DECK_P:
        x = -math.log(p)
        if x < xs[0]:
            out.append(ys[0] + (x - xs[0]) * (ys[1] - ys[0]) / (xs[1] - xs[0]))
        else:
            out.append(interp(x, xs, ys))
    return out


def temperature_table(ref):
    """[month][lat] -> 41 temperatures: the mean of the two CIRA latitudes 5
    degrees either side; +-85 take the +-80 profile (closer to the Linoz
    temperatures at +-85 than a linear extrapolation from +-70 and +-80)."""
    cira = read_cira_temperature(ref)
    table = []
    for m in range(1, 13):
        lnp, cols = cira[m]
        prof = [cira_column(lnp, c) for c in cols]      # -80 .. 80
        rows = []
        for lat in BAND_LATS:
            if abs(lat) == 85:
                rows.append(prof[0] if lat < 0 else prof[16])
            else:
                j = int((lat + 75) / 10)                  # CIRA -80 + 10 j and -70 + 10 j
                rows.append([0.5 * (a + b) for a, b in zip(prof[j], prof[j + 1])])
        table.append(rows)
    return table


# ---------------------------------------------------------------- McPeters-Labow ozone

def ozone_table(ref):
    """[month][lat] -> 31 ozone mixing ratios (ppmv) at 0, 2, .. 60 km; the
    below-ground zeros take the value of the first level above with data."""
    table = [[None] * 18 for _ in range(12)]
    for line in (ref / "climatology/mcpeters_labow_ozone/labow_o3_vmr_ppmv.txt").read_text().split("\n"):
        if not line.strip() or line.startswith("#"):
            continue
        v = line.split()
        m, lat, vals = int(v[0]), int(v[1]), [float(x) for x in v[2:]]
        assert len(vals) == 61
        for i in range(59, -1, -1):
            if vals[i] == 0.0:
                vals[i] = vals[i + 1]
        table[m - 1][BAND_LATS.index(float(lat))] = vals[0::2]
    return table


# ---------------------------------------------------------------- ACE-FTS N2O and NOy

def read_ace(ref, species):
    """(pressures, lats, cube[month][k][j]) of ACE zonal means in ppbv, None = no data."""
    cube, press, lats = [], None, None
    for name in MONTH_FILES:
        suffix = "_combined" if species == "NOy" else ""
        f = ref / f"climatology/ace_fts_v2.2/{species}/ACE_monthly_zm_{species}_V2.2_vmr_press_lat_{name}{suffix}.ascii"
        rows = [l.split() for l in f.read_text().split("\n")[:34]]
        lats = [float(x) for x in rows[0][1:]]
        press = [float(r[0]) for r in rows[1:]]
        cube.append([[None if math.isnan(float(x)) else float(x) * 1e9 for x in r[1:]] for r in rows[1:]])
    return press, lats, cube


def fill_time(cube):
    """A bin without data in a month takes the value interpolated linearly in
    time (cyclically over the year) between the nearest months with data."""
    nk, nj = len(cube[0]), len(cube[0][0])
    out = [[row[:] for row in month] for month in cube]
    for k in range(nk):
        for j in range(nj):
            have = [m for m in range(12) if cube[m][k][j] is not None]
            if not have:
                continue
            for m in range(12):
                if cube[m][k][j] is not None:
                    continue
                before = max((h for h in have if h < m), default=max(have) - 12)
                after = min((h for h in have if h > m), default=min(have) + 12)
                a, b = cube[before % 12][k][j], cube[after % 12][k][j]
                out[m][k][j] = a + (b - a) * (m - before) / (after - before)
    return out


def fill_lat(cube, lats):
    """Bins still without data: linear in latitude between the nearest bins with
    data at the same pressure, the outermost value held towards the poles."""
    for month in cube:
        for row in month:
            xs = [lats[j] for j, v in enumerate(row) if v is not None]
            ys = [v for v in row if v is not None]
            if xs:
                for j in range(len(row)):
                    if row[j] is None:
                        row[j] = interp(lats[j], xs, ys) if len(xs) > 1 else ys[0]
    return cube


def ace_on_deck(press, lats, cube, m, lat, p_max):
    """31 values at the deck pressures for a deck latitude (mean of the two
    5-degree ACE bins around it), ln v linear in ln p; None where p > p_max."""
    ks = [k for k, p in enumerate(press) if p <= p_max and cube[m][k][0] is not None]
    xs = [-math.log(press[k]) for k in ks]
    ys = []
    for k in ks:
        v = sum(w * cube[m][k][j] for j, w in lat_weights(lat, lats))
        ys.append(math.log(v))
    return [math.exp(interp(-math.log(p), xs, ys)) if p <= p_max else None for p in DECK_P[:N_CHEM]]


def mipas_n2o(ref):
    """MIPAS N2O profiles (ppbv) by ln p: tropical, mid-latitude, polar summer, polar winter."""
    atm = ref / "std_atmospheres/mipas_2007"
    out = {}
    for n in ["tropical", "midlatitude_day", "polar_summer", "polar_winter"]:
        a = read_rfm_atm(atm / f"{n}.atm")
        out[n] = ([-math.log(p) for p in a["PRE"]], [v * 1000.0 for v in a["N2O"]])
    return out


def mipas_n2o_at(mipas, month, lat, p):
    """MIPAS N2O: tropical to 15 degrees, mid-latitude at 45, polar from 75
    (summer and winter by a cosine of the month), linear in latitude between."""
    at = {n: interp(-math.log(p), *mipas[n]) for n in mipas}
    summer_month = 7 if lat >= 0 else 1
    ws = 0.5 * (1.0 + math.cos(2.0 * math.pi * (month - summer_month) / 12.0))
    polar = ws * at["polar_summer"] + (1 - ws) * at["polar_winter"]
    a = abs(lat)
    if a <= 15:
        return at["tropical"]
    if a <= 45:
        t = (a - 15) / 30
        return (1 - t) * at["tropical"] + t * at["midlatitude_day"]
    if a <= 75:
        t = (a - 45) / 30
        return (1 - t) * at["midlatitude_day"] + t * polar
    return polar


def tropopause_level(temps):
    """Lowest level from 3 (420 hPa) up whose lapse rate to the next level is at
    most 2 K/km (WMO), heights from the hydrostatic relation."""
    for k in range(3, N_TEMP - 1):
        dz = 0.029271 * 0.5 * (temps[k] + temps[k + 1]) * math.log(DECK_P[k] / DECK_P[k + 1])
        if (temps[k] - temps[k + 1]) / dz <= 2.0:
            return k
    raise ValueError("no tropopause")


def n2o_table(ref, temps):
    press, lats, cube = read_ace(ref, "N2O")
    cube = fill_lat(fill_time(cube), lats)
    mipas = mipas_n2o(ref)
    table = []
    for m in range(12):
        rows = []
        for j, lat in enumerate(BAND_LATS):
            kt = tropopause_level(temps[m][j])
            ace = ace_on_deck(press, lats, cube, m, lat, ACE_N2O_P_MAX)
            col = []
            for k in range(N_CHEM):
                if k < kt or ace[k] is None:
                    v = mipas_n2o_at(mipas, m + 1, lat, DECK_P[k]) * N2O_SURFACE / MIPAS_N2O_SURFACE
                else:
                    v = ace[k]
                # Never above the level below (nor the surface value): noise in
                # the monthly means would otherwise put wiggles in the profile.
                col.append(min(v, col[-1] if col else N2O_SURFACE))
            rows.append(col)
        table.append(rows)
    return table


def noy_fit(ref):
    """Least-squares fit ln NOy = c0 + c1 N2O over the ACE monthly bins holding
    both, for N2O in NOY_FIT_N2O."""
    _, _, n2o = read_ace(ref, "N2O")
    _, _, noy = read_ace(ref, "NOy")
    xs, ys = [], []
    for m in range(12):
        for a_row, b_row in zip(n2o[m], noy[m]):
            for a, b in zip(a_row, b_row):
                if a is not None and b is not None and b > 0 and NOY_FIT_N2O[0] <= a <= NOY_FIT_N2O[1]:
                    xs.append(a)
                    ys.append(math.log(b))
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    c1 = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return my - c1 * mx, c1, n


def noy_table(ref, n2o):
    press, lats, cube = read_ace(ref, "NOy")
    cube = fill_lat(fill_time(cube), lats)
    c0, c1, _ = noy_fit(ref)
    table = []
    for m in range(12):
        rows = []
        for j, lat in enumerate(BAND_LATS):
            ace = ace_on_deck(press, lats, cube, m, lat, ACE_NOY_P_MAX)
            rows.append([v if v is not None else math.exp(c0 + c1 * n2o[m][j][k]) for k, v in enumerate(ace)])
        table.append(rows)
    return table


# ---------------------------------------------------------------- deck layout

def fixed(v, width):
    """v right-aligned in `width` columns with a leading blank and as many
    decimals as fit (at least two)."""
    digits = len(str(int(abs(v))))
    dec = max(2, width - 2 - digits)
    s = f"{v:{width}.{dec}f}"
    assert len(s) == width and s[0] == " ", (v, s)
    return s


def rows(label, values, width, counts):
    out, pos = [], 0
    for i, n in enumerate(counts):
        out.append(f"{label}{i + 1} " + "".join(fixed(v, width) for v in values[pos:pos + n]))
        pos += n
    assert pos == len(values)
    return out


def build_fort03(temps, ozone):
    lines = [TITLE_03, COUNTS_LINE]
    for m in range(12):
        for j, lat in enumerate(BAND_LATS):
            lines.append(f"A{int(lat):3d}LAT{m + 1:2d}M")
            lines += rows("T", temps[m][j], 7, [11, 11, 11, 8])
            lines += rows("Z", ozone[m][j], 7, [11, 11, 9])
    return lines


def n2o_lines(n2o):
    lines = [TITLE_51, COUNTS_LINE]
    for m in range(12):
        for j, lat in enumerate(BAND_LATS):
            lines.append(f"{int(lat):4d} LAT{m + 1:3d} M")
            lines += rows("n", n2o[m][j], 8, [11, 11, 9])
    return lines


def build_fort05(noy, n2o):
    lines = [TITLE_05, COUNTS_LINE]
    for m in range(12):
        for j, lat in enumerate(BAND_LATS):
            lines.append(f"{int(lat):4d}LAT{m + 1:2d} M")
            lines += rows("n", noy[m][j], 7, [11, 11, 9])
    return lines + n2o_lines(n2o)


def polar_floor(table):
    """Raises an 85-degree value to a quarter of the 75-degree value where it is
    lower, so that the model's linear extrapolation beyond 85 degrees
    (1.25 x 85 - 0.25 x 75) stays positive. Returns the cells raised."""
    raised = []
    for m, month in enumerate(table):
        for o, i in ((0, 1), (17, 16)):
            for k, (a, b) in enumerate(zip(month[o], month[i])):
                if a < 0.25 * b:
                    month[o][k] = 0.25 * b
                    raised.append((m + 1, BAND_LATS[o], k))
    return raised


def rounded(table, width):
    return [[[float(fixed(v, width)) for v in col] for col in month] for month in table]


def check_values(name, table):
    """Every value positive, also where the model extrapolates beyond 85
    degrees (1.25 x the 85-degree value - 0.25 x the 75-degree value)."""
    for month in table:
        for col in month:
            assert all(v > 0 and math.isfinite(v) for v in col), name
        for o, i in ((0, 1), (17, 16)):
            assert all(1.25 * a - 0.25 * b > 0 for a, b in zip(month[o], month[i])), name


def check_decreasing(table):
    for month in table:
        for col in month:
            assert all(b <= a for a, b in zip(col, col[1:])), col


# ---------------------------------------------------------------- cross-checks

def read_linoz(ref, table):
    """Linoz table (0 = O3 v/v, 1 = temperature K): [month][lat] -> 25 values at z* = 10..58 km."""
    lines = (ref / "climatology/linoz_prather_2008/Linoz2004Br_climatology_tables.dat").read_text().split("\n")
    start = 2 + table * (1 + 216 * 4)
    out = [[None] * 18 for _ in range(12)]
    for r in range(216):
        block = [l.rstrip("\r") for l in lines[start + 4 * r: start + 4 * r + 4]]
        text = block[0][20:] + "".join(block[1:])
        vals = [float(text[10 * i:10 * i + 10]) for i in range(25)]
        out[r // 18][r % 18] = vals
    return out


def report(ref, temps, ozone, n2o, noy):
    lt, lo = read_linoz(ref, 1), read_linoz(ref, 0)
    for name, deck, lin, scale in (("T", temps, lt, 1.0), ("O3", ozone, lo, 1e6)):
        for j in (0, 1, 8, 16, 17):
            d = [deck[m][j][5 + i] - lin[m][j][i] * scale for m in range(12) for i in range(25 if name == "T" else 21)]
            rel = "" if name == "T" else " (ppmv)"
            print(f"{name} lat {BAND_LATS[j]:+.0f}: deck - Linoz mean {sum(d) / len(d):+.3f}, "
                  f"max |d| {max(abs(x) for x in d):.3f}{rel}")
    c0, c1, n = noy_fit(ref)
    print(f"NOy fit: ln NOy[ppbv] = {c0:.4f} + ({c1:.6f}) N2O[ppbv], {n} bins; NOy(319) = {math.exp(c0 + c1 * 319):.3f}")
    for m in range(12):
        kts = [tropopause_level(temps[m][j]) for j in range(18)]
        print(f"month {m + 1:2d} tropopause levels {kts}; noy max {max(max(c) for c in noy[m]):.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_reference_argument(ap)
    ap.add_argument("--out", type=Path, default=REPO / "quarvo-core" / "decks")
    ap.add_argument("--check", action="store_true", help="compare with the decks on disk, write nothing")
    ap.add_argument("--report", action="store_true", help="print the cross-checks against Linoz and the fit")
    args = ap.parse_args()
    with stop_on_missing_input(args.reference):
        return build(args)


def build(args):
    ref = args.reference
    temps, ozone = temperature_table(ref), ozone_table(ref)
    n2o = n2o_table(ref, temps)
    noy = noy_table(ref, n2o)
    floors = {name: polar_floor(t) for name, t in (("ozone", ozone), ("N2O", n2o), ("NOy", noy))}
    for name, table, width in (("temperature", temps, 7), ("ozone", ozone, 7), ("N2O", n2o, 8), ("NOy", noy, 7)):
        check_values(name, rounded(table, width))
    check_decreasing(rounded(n2o, 8))
    if args.report:
        report(ref, temps, ozone, n2o, noy)
        print(f"raised 85-degree cells (month, lat, level): {floors}")
    decks = {
        "fort03_LLM.x": build_fort03(temps, ozone),
        "fort05.x": build_fort05(noy, n2o),
        "fort51.x": n2o_lines(n2o),
    }
    return write_decks(decks, args.out, args.check, DECK_SIZES)


if __name__ == "__main__":
    sys.exit(main())
