#!/usr/bin/python3
"""Writes the built-in atmosphere decks of quarvo-core/decks from public data.

    fort13.x          named temperature profiles + 216 monthly zonal means (CIRA-86)
    fort14.x          named ozone profiles + the same 216 monthly zonal means
                      (McPeters-Labow, scaled to the Fortuin-Kelder totals)
    J_H2O_SZA0.dat    water-vapour photolysis at overhead sun, 0-88 km
    fort02.x          initial mixing ratios of the 25 tropical boxes

Every number comes from the reference tables in tools/reference (or under
--reference DIR; see tools/README.md for the source of each profile family);
the output is a pure function of those tables, so running the generator again
changes nothing.
Standard library only: no NumPy, so the decks do not depend on its version.

    /usr/bin/python3 tools/gen_atmosphere_decks.py [--reference DIR] [--out DIR] [--check]
"""

import argparse
import math
import re
import sys
from pathlib import Path

from reference_inputs import EXIT_OUT_OF_DATE, add_reference_argument, stop_on_missing_input

REPO = Path(__file__).resolve().parent.parent

MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
BAND_LATS = [-85.0 + 10.0 * i for i in range(18)]  # 85S .. 85N
P_RATIO = 0.7498942093324559                       # eight pressure levels per decade
N_TEMP = 46                                         # temperatures per fort13.x record
N_OZONE = 32                                        # values per fort14.x record
BOLTZMANN = 1.380649e-19                            # mb cm^3 K^-1

# The values the model's reference P:US STD records carry at their ends.
USSTD_T_BOTTOM, USSTD_T_TOP = 287.4, 178.1
USSTD_O3_BOTTOM, USSTD_O3_TOP = 7.564e11, 3.432e9


# ---------------------------------------------------------------- small numerics

def pressure_grid(n):
    p, out = 1000.0, []
    for _ in range(n):
        out.append(p)
        p *= P_RATIO
    return out


def interp(x, xs, ys):
    """Linear interpolation on ascending xs, clamped at both ends."""
    if x <= xs[0]:
        return ys[0]
    if x >= xs[-1]:
        return ys[-1]
    lo, hi = 0, len(xs) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if xs[mid] <= x:
            lo = mid
        else:
            hi = mid
    t = (x - xs[lo]) / (xs[hi] - xs[lo])
    return ys[lo] + t * (ys[hi] - ys[lo])


def interp_logp(p, ps, ys):
    """Interpolation linear in ln p; ps descending (surface first)."""
    xs = [-math.log(v) for v in ps]
    return interp(-math.log(p), xs, ys)


def interp_log_value(x, xs, ys):
    """Interpolation of ln y, linear in x (for densities and mixing ratios)."""
    return math.exp(interp(x, xs, [math.log(max(v, 1e-300)) for v in ys]))


def lat_weights(lat, lats):
    """(index, weight) pairs of linear interpolation in latitude, clamped."""
    if lat <= lats[0]:
        return [(0, 1.0)]
    if lat >= lats[-1]:
        return [(len(lats) - 1, 1.0)]
    for i in range(len(lats) - 1):
        if lats[i] <= lat <= lats[i + 1]:
            t = (lat - lats[i]) / (lats[i + 1] - lats[i])
            return [(i, 1.0 - t), (i + 1, t)]
    raise ValueError(lat)


# ---------------------------------------------------------------- readers

def read_csv(path):
    lines = path.read_text().split("\n")
    head = lines[0].strip().split(",")
    cols = {h: [] for h in head}
    for line in lines[1:]:
        if line.strip():
            for h, v in zip(head, line.split(",")):
                cols[h].append(float(v))
    return cols


def read_rfm_atm(path):
    """RFM .atm profiles: {NAME: [values]} with NAME the first word after '*'."""
    text = [l for l in path.read_text().split("\n") if not l.lstrip().startswith("!")]
    out, name, nlev = {}, None, None
    for line in text:
        s = line.strip()
        if not s:
            continue
        if s.startswith("*"):
            name = s[1:].split()[0]
            if name == "END":
                break
            out[name] = []
        elif name is None:
            nlev = int(s.split()[0])
        else:
            out[name].extend(float(v) for v in s.replace(",", " ").split())
    for k, v in out.items():
        assert len(v) == nlev, (path, k, len(v))
    return out


def read_two_columns(path, skip=0):
    xs, ys = [], []
    for line in path.read_text().split("\n")[skip:]:
        s = line.split("#")[0].split()
        if len(s) >= 2:
            try:
                x, y = float(s[0]), float(s[1])
            except ValueError:
                continue
            if xs and x <= xs[-1]:
                continue  # repeated rows
            xs.append(x)
            ys.append(y)
    return xs, ys


def read_cdl_variables(path, names):
    """Numeric data of the named variables of an ncdump text."""
    text = path.read_text()
    data = text[text.index("\ndata:"):]
    out = {}
    for name in names:
        m = re.search(r"\n " + re.escape(name) + r" =\s*(.*?);", data, re.S)
        out[name] = [float(v) for v in m.group(1).replace(",", " ").split()]
    return out


class Haloe:
    """HALOE climatology (month, press, eqlat), gaps already filled."""

    def __init__(self, ref):
        v = read_cdl_variables(
            ref / "climatology/haloe_grooss_russell_2005/haloe_twod_climat_acpt.cdl",
            ["press", "eqlat", "TEMP", "O3", "H2O", "HCl"])
        self.press, self.lats = v["press"], v["eqlat"]
        self.np, self.nl = len(self.press), len(self.lats)
        self.vars = v

    def profile(self, var, month, lat):
        """Profile over the 25 pressures, month 1..12, interpolated in latitude."""
        arr = self.vars[var]
        out = []
        for k in range(self.np):
            base = ((month - 1) * self.np + k) * self.nl
            out.append(sum(w * arr[base + j] for j, w in lat_weights(lat, self.lats)))
        return out

    def annual(self, var, lat):
        profs = [self.profile(var, m, lat) for m in range(1, 13)]
        return [sum(p[k] for p in profs) / 12.0 for k in range(self.np)]


def read_ace_tropical(path_glob_dir, species, lat_max=17.5):
    """ACE-FTS zonal means, averaged over the 12 monthly files and the latitude
    bins within +-lat_max; None where no bin holds data."""
    sums, counts, press = None, None, None
    for month in ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]:
        suffix = "_combined" if species == "NOy" else ""
        f = path_glob_dir / species / f"ACE_monthly_zm_{species}_V2.2_vmr_press_lat_{month}{suffix}.ascii"
        rows = [l.split() for l in f.read_text().split("\n")[:34]]
        lats = [float(x) for x in rows[0][1:]]
        cols = [i + 1 for i, la in enumerate(lats) if abs(la) <= lat_max]
        if press is None:
            press = [float(r[0]) for r in rows[1:]]
            sums, counts = [0.0] * len(press), [0] * len(press)
        for k, r in enumerate(rows[1:]):
            for c in cols:
                v = float(r[c])
                if not math.isnan(v):
                    sums[k] += v
                    counts[k] += 1
    return press, [s / c if c else None for s, c in zip(sums, counts)]


def read_fortuin_kelder(path):
    """Fortuin-Kelder total ozone (DU): 12 months of 17 latitude bands -80 .. 80."""
    rows = []
    for line in path.read_text().split("\n"):
        v = line.split()
        if len(v) == 17:
            rows.append([float(x) for x in v])
    assert len(rows) == 12
    return rows


class Cira86:
    """CIRA-86 monthly zonal means on pressure levels: temperature and geopotential
    height per month, level (surface first) and latitude -80 .. 80."""

    LATS = [-80.0 + 10.0 * i for i in range(17)]
    EARTH_RADIUS_KM = 6356.766   # converts geopotential to geometric height

    def __init__(self, ref):
        lines = (ref / "climatology/cira86/cira86.dat").read_text().split("\n")
        self.blocks = {}
        for i, line in enumerate(lines):
            name = line.strip()
            if name.startswith(("TEMPERATURE", "GEOPOTENTIAL")):
                rows = [[float(v) for v in l.split()] for l in lines[i + 1:i + 37]]
                self.blocks[name] = rows[::-1]   # surface first

    def profile(self, month, lat):
        """(geometric heights km, pressures hPa, temperatures K), surface first,
        interpolated in latitude (held beyond +-80); levels missing below the
        Antarctic surface are left out."""
        t_rows = self.blocks[f"TEMPERATURE{month}"]
        z_rows = self.blocks[f"GEOPOTENTIAL{month}"]
        zs, ps, ts = [], [], []
        for tr, zr in zip(t_rows, z_rows):
            w = lat_weights(lat, self.LATS)
            if any(tr[2 + j] >= 999.0 or zr[2 + j] >= 999.0 for j, _ in w):
                continue
            h = sum(wt * zr[2 + j] for j, wt in w)
            zs.append(self.EARTH_RADIUS_KM * h / (self.EARTH_RADIUS_KM - h))
            ps.append(tr[1])
            ts.append(sum(wt * tr[2 + j] for j, wt in w))
        return zs, ps, ts


class McPetersLabow:
    """McPeters-Labow ozone (ppmv) by month and the 18 band latitudes at pressure
    altitudes z* = 0, 1, .. 60 km (z* = 16 log10(1000 / p))."""

    def __init__(self, ref):
        self.rows = {}
        for line in (ref / "climatology/mcpeters_labow_ozone/labow_o3_vmr_ppmv.txt").read_text().split("\n"):
            if line.strip() and not line.startswith("#"):
                v = line.split()
                vals = [float(x) for x in v[2:]]
                # Levels below the surface hold 0: the lowest value is held down to 0 km.
                first = next(k for k, x in enumerate(vals) if x > 0.0)
                self.rows[(int(v[0]), float(v[1]))] = [vals[first]] * first + vals[first:]

    def ppmv(self, month, lat, zstar):
        vals = self.rows[(month, lat)]
        return interp_log_value(zstar, [float(k) for k in range(len(vals))], vals)


# ---------------------------------------------------------------- atmospheres

class References:
    def __init__(self, ref):
        self.ref = ref
        atm = ref / "std_atmospheres"
        self.usstd = read_csv(atm / "afgl_1986/table_1f.csv")
        self.afgl_trop = read_csv(atm / "afgl_1986/table_1a.csv")
        self.usstd_b = read_csv(atm / "afgl_1986/table_2b.csv")
        self.usstd_c = read_csv(atm / "afgl_1986/table_2c.csv")
        self.mipas = {n: read_rfm_atm(atm / f"mipas_2007/{n}.atm") for n in
                      ["tropical", "midlatitude_day", "midlatitude_night", "polar_summer", "polar_winter"]}
        self.mipas_extra = read_rfm_atm(atm / "mipas_2007/extra.atm")
        self.ussa_t = read_two_columns(atm / "tuv_DATAE1_ATM/ussa.temp")
        self.ussa_o3 = read_two_columns(atm / "tuv_DATAE1_ATM/ussa.ozone")
        self.haloe = Haloe(ref)
        self.cira = Cira86(ref)
        self.labow = McPetersLabow(ref)
        self.fk_totals = [v for v in read_fortuin_kelder(atm / "tuv_DATAE1_ATM/o3column.dat")]

    def mipas_reference(self, month, lat):
        """MIPAS reference atmosphere (height, pressure, temperature) for a month
        and latitude: tropical below 15 deg, mid-latitude (day/night mean) at 45,
        polar (summer/winter weighted by season) from 75 deg, linear between."""
        trop = self.mipas["tropical"]
        mid = {k: [(a + b) / 2 for a, b in zip(self.mipas["midlatitude_day"][k],
                                                 self.mipas["midlatitude_night"][k])]
               for k in ("HGT", "PRE", "TEM")}
        summer_month = 7 if lat >= 0 else 1
        ws = 0.5 * (1.0 + math.cos(2.0 * math.pi * (month - summer_month) / 12.0))
        polar = {k: [ws * a + (1 - ws) * b for a, b in zip(self.mipas["polar_summer"][k],
                                                            self.mipas["polar_winter"][k])]
                 for k in ("HGT", "PRE", "TEM")}
        a = abs(lat)
        if a <= 15:
            parts = [(trop, 1.0)]
        elif a <= 45:
            t = (a - 15) / 30
            parts = [(trop, 1 - t), (mid, t)]
        elif a <= 75:
            t = (a - 45) / 30
            parts = [(mid, 1 - t), (polar, t)]
        else:
            parts = [(polar, 1.0)]
        hgt = trop["HGT"]
        tem = [sum(w * p["TEM"][i] for p, w in parts) for i in range(len(hgt))]
        lnp = [sum(w * math.log(p["PRE"][i]) for p, w in parts) for i in range(len(hgt))]
        return hgt, [math.exp(v) for v in lnp], tem


def haloe_temp_top(tem):
    """Index of the highest HALOE level with its own temperature: the file repeats
    the last measured value at the levels above it."""
    k = len(tem) - 1
    while k > 0 and tem[k - 1] == tem[k]:
        k -= 1
    return k


def temperature_by_pressure(refs, month, lat):
    """T(p): HALOE as far as measured, then MIPAS as above (fading over the same
    distance, taken as five pressure levels)."""
    h = refs.haloe
    tem = h.profile("TEMP", month, lat)
    top = haloe_temp_top(tem)
    press, tem = h.press[:top + 1], tem[:top + 1]
    _, mpre, mtem = refs.mipas_reference(month, lat)
    ptop = press[-1]
    offset = tem[-1] - interp_logp(ptop, mpre, mtem)

    def at(p):
        if p >= ptop * (1 - 1e-9):
            return interp_logp(p, press, tem)
        levels_above = math.log(ptop / p) / math.log(1.0 / P_RATIO)
        fade = max(0.0, 1.0 - levels_above / 5.0)
        return interp_logp(p, mpre, mtem) + offset * fade
    return at


def temps_on_pressure_grid(refs, month, lat):
    """46 temperatures at the pressure levels."""
    at = temperature_by_pressure(refs, month, lat)
    return [at(p) for p in pressure_grid(N_TEMP)]


def usstd_pressure_temps(refs):
    """US Standard Atmosphere 1976 on the pressure grid, with the reference
    record's end values; the top value is approached linearly over the last five
    levels so that the profile stays smooth."""
    us = refs.usstd
    ts = [interp_logp(p, us["p"], us["t"]) for p in pressure_grid(N_TEMP)]
    ts[0] = USSTD_T_BOTTOM
    d = USSTD_T_TOP - ts[-1]
    for j in range(5):
        k = N_TEMP - 1 - j
        ts[k] += d * (1.0 - j / 5.0)
    return ts


def usstd_pressure_ozone(refs):
    """US Standard Atmosphere ozone (AFGL, ppmv x air) on the pressure grid, with
    the reference record's end values approached over three levels each."""
    us = refs.usstd
    dens = [u * 1e-6 * n for u, n in zip(us["O3"], us["n"])]
    out = [interp_log_value(-math.log(p), [-math.log(v) for v in us["p"]], dens)
           for p in pressure_grid(N_OZONE)]
    r0 = USSTD_O3_BOTTOM / out[0]
    r1 = USSTD_O3_TOP / out[-1]
    for j in range(3):
        w = 1.0 - j / 3.0
        out[j] *= r0 ** w
        out[-1 - j] *= r1 ** w
    out[0], out[-1] = USSTD_O3_BOTTOM, USSTD_O3_TOP
    return out


def cira_temps_on_altitude_grid(refs, month, lat):
    """46 temperatures at 0, 2, .. 90 km (geometric) from CIRA-86, linear in height,
    held below the lowest defined level."""
    zs, _, ts = refs.cira.profile(month, lat)
    return [interp(2.0 * i, zs, ts) for i in range(N_TEMP)]


def cira_surface_pressure(refs, month, lat):
    """Pressure (hPa) at 0 km of the CIRA-86 profile (ln p linear in height)."""
    zs, ps, _ = refs.cira.profile(month, lat)
    slope = (math.log(ps[1]) - math.log(ps[0])) / (zs[1] - zs[0])
    if zs[0] > 0.0:
        return math.exp(math.log(ps[0]) - slope * zs[0])
    return math.exp(interp(0.0, zs, [math.log(p) for p in ps]))


def fortuin_kelder_du(refs, month, lat):
    """Fortuin-Kelder total ozone (DU) of a month, linear in latitude between the
    band centres -80 .. 80 and held beyond."""
    return interp(lat, [-80.0 + 10.0 * i for i in range(17)], refs.fk_totals[month - 1])


def labow_ozone_altitude(refs, month, lat):
    """32 ozone densities at 0, 2, .. 62 km (geometric): the pressure of each height
    from CIRA-86, the McPeters-Labow mixing ratio at its pressure altitude, times
    the CIRA-86 air density. Above z* = 60 km the ratio continues with the
    logarithmic slope of its two highest levels."""
    zs, ps, ts = refs.cira.profile(month, lat)
    lnp = [math.log(p) for p in ps]
    top = refs.labow.rows[(month, lat)]
    slope = math.log(top[-1] / top[-2])
    out = []
    for i in range(N_OZONE):
        z = 2.0 * i
        if z < zs[0]:
            p = math.exp(lnp[0] - (lnp[1] - lnp[0]) / (zs[1] - zs[0]) * (zs[0] - z))
        else:
            p = math.exp(interp(z, zs, lnp))
        t = interp(z, zs, ts)
        zstar = 16.0 * math.log10(1000.0 / p)
        ppmv = refs.labow.ppmv(month, lat, zstar) if zstar <= 60.0 else top[-1] * math.exp(slope * (zstar - 60.0))
        out.append(ppmv * 1e-6 * p / (BOLTZMANN * t))
    return out


def haloe_ozone_pressure(refs, month, lat, ppm=False):
    """32 ozone values at the pressure levels (0.13 hPa is inside HALOE)."""
    h = refs.haloe
    o3 = h.profile("O3", month, lat)
    at = temperature_by_pressure(refs, month, lat)
    out = []
    for p in pressure_grid(N_OZONE):
        vmr = math.exp(interp_logp(p, h.press, [math.log(v) for v in o3]))
        out.append(vmr * 1e6 if ppm else vmr * p / (BOLTZMANN * at(p)))
    return out


def column_du(values_cm3, dz_cm):
    """Trapezoid column of an equally spaced density profile, in Dobson units."""
    s = sum((a + b) * 0.5 * dz_cm for a, b in zip(values_cm3, values_cm3[1:]))
    return s / 2.687e16


def column_du_pressure(values_cm3, temps):
    """Column of a pressure-grid density profile: layer thickness from the
    hypsometric relation of the model (421.2546279977647 cm per K of T_i+T_i+1)."""
    s = 0.0
    for i in range(len(values_cm3) - 1):
        dz = (temps[i] + temps[i + 1]) * 421.2546279977647
        s += (values_cm3[i] + values_cm3[i + 1]) * 0.5 * dz
    return s / 2.687e16


# ---------------------------------------------------------------- deck text

def band_name(lat):
    return f"{int(abs(lat)):2d}{'S' if lat < 0 else 'N'}"


def fields(values, fmt, per_line=8):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("".join(fmt % v for v in values[i:i + per_line]))
    return lines


def temp_record(name, p0, temps):
    assert len(name) <= 8 and len(temps) == N_TEMP
    head = "T " + f"{name:<8}" + f"{p0:10.3f}" + f"{980.665:10.3f}" + "   6375.E5"
    return [head] + fields(temps, "%10.2f")


def ozone_record(name, rest, values):
    assert len(name) <= 8 and len(values) == N_OZONE
    return ["O3" + f"{name:<8}" + rest] + fields(values, "%10.3E")


def build_fort13(refs):
    lines = ["QUARVO STANDARD ATMOSPHERES: TEMPERATURE (K), 46 LEVELS; P: = PRESSURE GRID"]
    lines += temp_record("P:JAN 5S", 1000.0, temps_on_pressure_grid(refs, 1, -5.0))
    lines += temp_record("P:US STD", 1000.0, usstd_pressure_temps(refs))
    zt, tt = refs.ussa_t
    lines += temp_record("USSTD45N", 1013.25, [interp(2.0 * i, zt, tt) for i in range(N_TEMP)])
    lines += temp_record("P:SPADE1", 1000.0, temps_on_pressure_grid(refs, 11, 37.0))
    lines += temp_record("P:SPADE2", 1000.0, temps_on_pressure_grid(refs, 5, 37.0))
    lines += temp_record("P:MAY48S", 1000.0, temps_on_pressure_grid(refs, 5, -48.0))
    lines += temp_record("P:MAY31N", 1000.0, temps_on_pressure_grid(refs, 5, 31.0))
    for m, mon in enumerate(MONTHS, start=1):
        for lat in BAND_LATS:
            lines += temp_record(mon + band_name(lat), cira_surface_pressure(refs, m, lat),
                                 cira_temps_on_altitude_grid(refs, m, lat))
    return lines


def build_fort14(refs):
    lines = ["QUARVO OZONE PROFILES: CM-3 (PPMV WHEN THE FIRST VALUE IS BELOW 10)",
             "PTS/PROFIL" + f"{N_OZONE:5d}"]

    def pressure_named(name, month, lat):
        vals = haloe_ozone_pressure(refs, month, lat)
        temps = temps_on_pressure_grid(refs, month, lat)
        du = column_du_pressure(vals, temps)
        return ozone_record(name, f"{du:10.1f}{lat:10.1f}", vals)

    def spade_ppm(name, month, lat):
        vals = haloe_ozone_pressure(refs, month, lat, ppm=True)
        # HALOE has no measurements below 500 hPa: clean-air background there.
        for k, p in enumerate(pressure_grid(N_OZONE)):
            if p >= 500.0:
                vals[k] = 0.025
        return ozone_record(name, f"  PPMV SPADE {MONTHS[month - 1]}{lat:5.1f}", vals)

    lines += pressure_named("P:JAN 5S", 1, -5.0)
    us = usstd_pressure_ozone(refs)
    lines += ozone_record("P:US STD", f"{column_du_pressure(us, usstd_pressure_temps(refs)):10.1f}{45.0:10.1f}", us)
    zo, oo = refs.ussa_o3
    u45 = [interp(2.0 * i, zo, oo) for i in range(N_OZONE)]
    lines += ozone_record("USSTD45N", f"{column_du(u45, 2e5):10.1f}{45.0:10.1f}", u45)
    lines += spade_ppm("P:SPAD51", 5, 37.0)
    lines += spade_ppm("P:SPAD52", 5, 32.0)
    lines += spade_ppm("P:SPAD53", 5, 42.0)
    lines += spade_ppm("P:SPAD54", 11, 37.0)
    lines += pressure_named("P:MAY48S", 5, -48.0)
    lines += pressure_named("P:MAY31N", 5, 31.0)
    tr = refs.afgl_trop
    dens = [u * 1e-6 * n for u, n in zip(tr["O3"], tr["n"])]
    trop = [interp_log_value(-math.log(p), [-math.log(v) for v in tr["p"]], dens)
            for p in pressure_grid(N_OZONE)]
    trop_t = [interp_logp(p, tr["p"], tr["t"]) for p in pressure_grid(N_OZONE)]
    lines += ozone_record("P:TROPIC", f"{column_du_pressure(trop, trop_t):10.1f}{0.0:10.1f}", trop)
    for m, mon in enumerate(MONTHS, start=1):
        for lat in BAND_LATS:
            vals = labow_ozone_altitude(refs, m, lat)
            # The McPeters-Labow shape carries the Fortuin-Kelder total of its month
            # and latitude.
            k = fortuin_kelder_du(refs, m, lat) / column_du(vals, 2e5)
            vals = [v * k for v in vals]
            lines += ozone_record(mon + band_name(lat), f"{column_du(vals, 2e5):10.1f}{lat:10.1f}", vals)
    return lines


# ---------------------------------------------------------------- J(H2O)

def read_table_sigma(path):
    """lambda, sigma pairs after '#' comments (JVPP .sig files)."""
    xs, ys = [], []
    for line in path.read_text().split("\n"):
        s = line.split()
        if not s or s[0].startswith("#"):
            continue
        xs.append(float(s[0]))
        ys.append(float(s[1]))
    return xs, ys


def read_susim(ref):
    """SUSIM SL2 0.05-nm spectrum, W m-2 nm-1, 120.5-400 nm."""
    xs, ys = [], []
    for line in (ref / "solar/tuv_DATAE1_SUNNEW/susim_hi.flx").read_text().split("\n"):
        s = line.split()
        if len(s) == 2 and not s[0].startswith("#"):
            xs.append(float(s[0]))
            ys.append(float(s[1]))
    return xs, ys


def read_o2_brasseur(ref):
    xs, ys = [], []
    lines = (ref / "photolysis/tuv54_ascii/DATAE1/O2/O2_brasseur.abs").read_text().split("\n")
    for line in lines[7:]:
        s = line.split()
        if len(s) >= 2:
            xs.append(float(s[0]))
            ys.append(float(s[1]))
    return xs, ys


def read_srb(ref):
    """Minschwaner et al. (1992) O2 Schumann-Runge fits: {range: [(nu, a0, a1, a2)]}."""
    out = {}
    for part in ("cold", "mid", "hot"):
        rows = []
        for line in (ref / f"photolysis/o2_srb_minschwaner1992/fitcoef_{part}.txt").read_text().split("\n"):
            s = line.split()
            if len(s) >= 4 and not s[0].startswith("#"):
                rows.append(tuple(float(v) for v in s[:4]))
        out[part] = rows
    return out


PHOTONS_PER_W_NM = 5.034e11                    # photons cm-2 s-1 per (W m-2 nm-1) and nm of wavelength
LYA_LO, LYA_HI = 121.2, 121.95                 # SUSIM points that carry the Lyman-alpha line
SIGMA_O2_LYA = 1.0e-20                         # O2 at Lyman-alpha (Brasseur & Solomon table)
SIGMA_H2O_LYA = 1.480e-17                      # H2O at 121.57 nm (JPL 10-6)
HERZBERG_205 = 7.35e-24                        # O2 Herzberg continuum at 205 nm, held below it


def layer_columns(zs, ns, z0, z1):
    """Column of a density given at zs, exponential between points, over [z0, z1] km (cm-2)."""
    steps = 10
    total = 0.0
    lnn = [math.log(v) for v in ns]
    for s in range(steps):
        a = z0 + (z1 - z0) * s / steps
        b = z0 + (z1 - z0) * (s + 1) / steps
        na, nb = math.exp(interp(a, zs, lnn)), math.exp(interp(b, zs, lnn))
        dz = (b - a) * 1e5
        total += dz * (na - nb) / math.log(na / nb) if abs(na - nb) > 1e-12 * na else dz * na
    return total


def jh2o_table(refs):
    """J(H2O) (s-1) at overhead sun for 0..88 km through the US Standard Atmosphere
    1976: Lyman-alpha and 120.5-198 nm, attenuated by O2 (Schumann-Runge continuum
    and bands, Herzberg continuum) and O3. Returns (J, H2O density)."""
    ref = refs.ref
    us = refs.usstd
    z, n, t = us["z"], us["n"], us["t"]
    o2 = [0.20946 * v for v in n]
    o3 = [u * 1e-6 * v for u, v in zip(us["O3"], n)]
    h2o = [u * 1e-6 * v for u, v in zip(us["H2O"], n)]
    top = z[-1]
    nlay = int(top)
    lay_o2 = [layer_columns(z, o2, i, i + 1) for i in range(nlay)]
    lay_o3 = [layer_columns(z, o3, i, i + 1) for i in range(nlay)]
    lay_t = [interp(i + 0.5, z, t) for i in range(nlay)]
    h_top = (z[-1] - z[-2]) / math.log(n[-2] / n[-1]) * 1e5
    above_o2, above_o3 = o2[-1] * h_top, o3[-1] * h_top
    zmax = 88

    hx, hs = read_table_sigma(ref / "photolysis/jvpp_jpl2011/spectra/H2O.sig")
    o3x, o3s = [], []
    for line in (ref / "photolysis/jvpp_jpl2011/spectra/O3.s2t").read_text().split("\n")[6:]:
        s = line.split()
        if len(s) >= 2:
            o3x.append(float(s[0]))
            o3s.append(float(s[1]))   # 218 K
    bx, bs = read_o2_brasseur(ref)
    sx, sy = read_susim(ref)

    def sigma_h2o(lam):
        return 0.0 if lam > hx[-1] else interp(lam, hx, hs)

    def sigma_o3(lam):
        return interp(lam, o3x, o3s)

    J = [0.0] * (zmax + 1)

    def add(photons, s_h2o, s_o3, s_o2):
        """One spectral point: s_o2 per layer (list) or one value for all layers."""
        per_layer = s_o2 if isinstance(s_o2, list) else [s_o2] * nlay
        tau = per_layer[-1] * above_o2 + s_o3 * above_o3
        for i in range(nlay - 1, -1, -1):
            tau += per_layer[i] * lay_o2[i] + s_o3 * lay_o3[i]
            if i <= zmax:
                if tau > 700.0:
                    return
                J[i] += photons * s_h2o * math.exp(-tau)

    # Lyman-alpha line and the continuum below the Schumann-Runge bands.
    lya = 0.0
    srb_start = 1e7 / 57000.0
    for lam, e in zip(sx, sy):
        if lam >= srb_start:
            break
        photons = e * lam * PHOTONS_PER_W_NM * 0.05
        if LYA_LO <= lam <= LYA_HI:
            lya += photons
            continue
        j = max(i for i in range(len(bx)) if bx[i] <= lam) if lam >= bx[0] else 0
        add(photons, sigma_h2o(lam), sigma_o3(lam), bs[j])
    add(lya, SIGMA_H2O_LYA, sigma_o3(121.57), SIGMA_O2_LYA)

    # Schumann-Runge bands at 0.5 cm-1, temperature by layer.
    srb = read_srb(ref)
    layer_part = ["cold" if tt <= 190 else "mid" if tt <= 280 else "hot" for tt in lay_t]
    layer_x = [((tt - 100.0) / 10.0) ** 2 for tt in lay_t]
    for row in range(len(srb["mid"])):
        nu = srb["mid"][row][0]
        lam = 1e7 / nu
        s_h2o = sigma_h2o(lam)
        if s_h2o <= 0.0:
            continue
        photons = interp(lam, sx, sy) * lam * PHOTONS_PER_W_NM * (1e7 / nu ** 2 * 0.5)
        s_o2 = []
        for i in range(nlay):
            _, a0, a1, a2 = srb[layer_part[i]][row]
            x = layer_x[i]
            s_o2.append(max((a0 * x * x + a1 * x + a2) * 1e-20, 0.0) + HERZBERG_205)
        add(photons, s_h2o, sigma_o3(lam), s_o2)
    dens = [math.exp(interp(float(k), z, [math.log(v) for v in h2o])) for k in range(zmax + 1)]
    return J, dens


JH2O_GROUND = 3.946e-13   # reference value of the table's ground row (cm-3 s-1)


def fortran_e(v):
    """3.946e-013: three decimals, signed three-digit exponent."""
    mant, exp = f"{v:.3e}".split("e")
    e = int(exp)
    return f"{mant}e{'-' if e < 0 else '+'}{abs(e):03d}"


def build_jh2o(refs):
    J, h2o = jh2o_table(refs)
    rates = [j * d for j, d in zip(J, h2o)]
    rates[0] = JH2O_GROUND
    return [f"{float(k):7.2f}   {fortran_e(r)} " for k, r in enumerate(rates)]


# ---------------------------------------------------------------- fort02.x

BOX_LEVELS = list(range(29, 4, -1))   # the control deck's 25 boxes, top box first

SPECIES_DECK_NAMES = [
    "NO", "NO2", "NO3", "N2O5", "HNO3", "H", "OH", "HO2", "H2O2", "O",
    "O3", "BRO", "BR", "HBR", "HNO2", "HCL", "CL", "CL2", "CLO", "CLNO3",
    "HNO4", "HOCL", "BRNO3", "HOBR", "H2CO", "CH3OO", "CH3OOH", "OCLO", "CL2O2", "BRCL",
    "I", "IO", "HOI", "IONO2", "HI", "OIO", "I2", "I2O2", "I2O3", "I2O4"]
FAMILY_DECK_NAMES = [
    "f-O3", "N2O", "NO-y", "CH4", "CO", "CL-y", "CF2CL2", "CFCL3", "CCL4", "CH3CL",
    "METHCL", "H2", "H2O", "NH3", "C5H8", "BR-y", "CH3BR", "OCS", "I-y"]

# Mid-2000s values that no profile file gives (mole fractions).
CH3CCL3_SURFACE = 20e-12    # methyl chloroform, 2005
CH3BR_SURFACE = 8e-12       # methyl bromide, 2005
H2_STRAT = 0.5e-6           # molecular hydrogen, nearly constant in the stratosphere
CLY_TOTAL = 3.4e-9          # total chlorine entering the stratosphere, mid-2000s
BRY_BACKGROUND = 3e-12      # inorganic bromine entering with the short-lived bromocarbons
BRY_RELEASED = 17e-12       # inorganic bromine from the long-lived source gases
IY_TOTAL = 0.1e-12          # trace inorganic iodine

# Shares of each family held by its members at the start (the model rescales them).
BRY_SHARES = {"bro": 0.45, "brono2": 0.30, "hobr": 0.12, "hbr": 0.08, "br": 0.05, "brcl": 0.005}
IY_SHARES = {"io": 0.40, "hoi": 0.25, "iono2": 0.20, "i": 0.10, "hi": 0.03, "oio": 0.01,
             "i2": 1e-3, "i2o2": 1e-4, "i2o3": 1e-4, "i2o4": 1e-4}

# Daytime order-of-magnitude starting guesses (mole fraction) at 10, 20, .. 60 km
# for radicals that no reference file gives; the diurnal steady state replaces them.
GUESS_Z = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]
GUESSES = {
    "o":     [1e-13, 5e-12, 3e-10, 1.2e-8, 2.5e-7, 1.5e-6],
    "h":     [1e-16, 1e-15, 3e-14, 1.3e-12, 5e-11, 1e-9],
    "no3":   [1e-14, 1e-13, 1e-12, 1e-12, 1e-13, 1e-14],
    "hno2":  [1e-12, 1e-12, 5e-13, 1e-13, 1e-14, 1e-15],
    "ch3o2": [5e-12, 5e-12, 5e-12, 3e-12, 1e-12, 3e-13],
    "ch3o2h": [1e-10, 1e-10, 5e-11, 2e-11, 5e-12, 1e-12],
    "cl2":   [1e-15, 1e-15, 1e-15, 1e-15, 1e-15, 1e-15],
    "oclo":  [1e-15, 1e-15, 1e-15, 1e-15, 1e-15, 1e-15],
    "cl2o2": [1e-15, 1e-15, 1e-15, 1e-15, 1e-15, 1e-15],
    "ho2_over_oh": [5.0, 4.0, 3.0, 1.5, 0.8, 0.5],
    "cl_over_clo": [1e-4, 1e-3, 5e-3, 3e-2, 1e-1, 3e-1],
}


# Stratospheric lifetimes (years; SPARC 2013 lifetimes report, Ko et al.) of N2O and
# the chlorine source gases. Long-lived tracers in slope equilibrium (Plumb and Ko
# 1992) keep a remaining share f_i = f_N2O ** (tau_N2O / tau_i) of their entry value.
STRAT_LIFETIME_YR = {"n2o": 116.0, "cfcl3": 55.0, "cf2cl2": 95.0, "ccl4": 44.0, "ch3cl": 30.0,
                     "ch3ccl3": 38.0, "hcfc22": 161.0, "cfc113": 88.0}


def remaining_share(n2o, gas):
    """Remaining share of a source gas per box from N2O (top box first, entry last)."""
    ratio = STRAT_LIFETIME_YR["n2o"] / STRAT_LIFETIME_YR[gas]
    return [min(v / n2o[-1], 1.0) ** ratio for v in n2o]


def box_profiles(refs):
    """Mixing ratios at the 25 box pressures, {name: [top box .. bottom box]}."""
    press = [pressure_grid(41)[k] for k in BOX_LEVELS]
    trop = refs.mipas["tropical"]
    mp, mz = trop["PRE"], trop["HGT"]
    zbox = [interp_logp(p, mp, mz) for p in press]

    def mipas(name):
        return [interp_log_value(-math.log(p), [-math.log(v) for v in mp],
                                 [max(v * 1e-6, 1e-30) for v in trop[name]]) for p in press]

    def by_height(zs, vals_ppmv):
        return [interp_log_value(z, zs, [max(v * 1e-6, 1e-30) for v in vals_ppmv]) for z in zbox]

    def haloe_tropical(var):
        h = refs.haloe
        prof = h.annual(var, 0.0)
        return [math.exp(interp_logp(p, h.press, [math.log(v) for v in prof])) for p in press]

    def ace_or(species, fallback):
        ps, vals = read_ace_tropical(refs.ref / "climatology/ace_fts_v2.2", species)
        good = [(p, v) for p, v in zip(ps, vals) if v is not None and v > 0]
        out = []
        for p, f in zip(press, fallback):
            if good[0][0] >= p >= good[-1][0]:
                out.append(interp_log_value(-math.log(p), [-math.log(g[0]) for g in good], [g[1] for g in good]))
            else:
                out.append(f)
        return out

    def guess(name):
        return [interp_log_value(z, GUESS_Z, GUESSES[name]) for z in zbox]

    us = refs.usstd
    x = {}
    x["z_km"] = zbox
    x["p_mb"] = press
    x["o3"] = mipas("O3")
    x["no"], x["no2"], x["n2o5"], x["hno3"], x["hno4"] = (mipas(n) for n in ("NO", "NO2", "N2O5", "HNO3", "HNO4"))
    x["h2o2"], x["clo"], x["clono2"], x["hocl"] = (mipas(n) for n in ("H2O2", "ClO", "ClONO2", "HOCl"))
    x["oh"] = by_height(us["z"], refs.usstd_b["OH"])
    x["h2co"] = by_height(us["z"], refs.usstd_c["H2CO"])
    x["hcl"] = haloe_tropical("HCl")
    x["h2o"] = haloe_tropical("H2O")
    for name in ("o", "h", "no3", "hno2", "ch3o2", "ch3o2h", "cl2", "oclo", "cl2o2"):
        x[name] = guess(name)
    x["ho2"] = [a * b for a, b in zip(x["oh"], guess("ho2_over_oh"))]
    x["cl"] = [a * b for a, b in zip(x["clo"], guess("cl_over_clo"))]

    x["n2o"] = ace_or("N2O", mipas("N2O"))
    x["ch4"] = ace_or("CH4", mipas("CH4"))
    x["co"] = mipas("CO")
    x["nh3"] = mipas("NH3")
    x["ocs"] = mipas("OCS")
    x["c5h8"] = [0.0] * len(press)
    x["h2"] = [H2_STRAT] * len(press)
    x["cfcl3"] = mipas("F11")
    x["cf2cl2"] = mipas("F12")
    hcfc22 = mipas("F22")
    ex = refs.mipas_extra
    cfc113 = by_height(ex["HGT"], ex["C2Cl3F3"])
    entry = len(press) - 1
    # CCl4 and CH3Cl: their entry values (MIPAS, lowest box) times their remaining
    # share, from the ACE-FTS N2O through the slope-equilibrium relation of
    # long-lived tracers (the MIPAS profiles of both decay far too fast with height).
    x["ccl4"] = [mipas("CCl4")[entry] * f for f in remaining_share(x["n2o"], "ccl4")]
    ch3cl_entry = by_height(ex["HGT"], ex["CH3Cl"])[entry]
    x["ch3cl"] = [ch3cl_entry * f for f in remaining_share(x["n2o"], "ch3cl")]
    # Methyl chloroform and methyl bromide follow the decay of CFC-11 (similar
    # stratospheric lifetimes); the box nearest the tropopause is the entry value.
    f11_left = [v / x["cfcl3"][entry] for v in x["cfcl3"]]
    x["ch3ccl3"] = [CH3CCL3_SURFACE * f for f in f11_left]
    x["ch3br"] = [CH3BR_SURFACE * f for f in f11_left]

    # Cly: the total chlorine times the released share of the organic chlorine at
    # entry, each source gas decaying with the ACE-FTS N2O as above; it never
    # decreases upward (the N2O climatology is noisy near the tropopause).
    entry_cl = {"cfcl3": 3 * x["cfcl3"][entry], "cf2cl2": 2 * x["cf2cl2"][entry],
                "ccl4": 4 * x["ccl4"][entry], "ch3cl": x["ch3cl"][entry],
                "ch3ccl3": 3 * CH3CCL3_SURFACE, "hcfc22": hcfc22[entry], "cfc113": 3 * cfc113[entry]}
    shares = {k: remaining_share(x["n2o"], k) for k in entry_cl}
    total = sum(entry_cl.values())
    released = [sum(entry_cl[k] * (1.0 - shares[k][i]) for k in entry_cl) / total for i in range(len(press))]
    cly = [max(CLY_TOTAL * r, 2e-11) for r in released]
    for i in range(len(cly) - 2, -1, -1):   # top box first: running maximum from the bottom
        cly[i] = max(cly[i], cly[i + 1])
    x["clx"] = cly
    x["brx"] = [BRY_BACKGROUND + BRY_RELEASED * (1.0 - f) for f in f11_left]
    x["iodx"] = [IY_TOTAL] * len(press)
    for name, share in BRY_SHARES.items():
        x[name] = [share * v for v in x["brx"]]
    for name, share in IY_SHARES.items():
        x[name] = [share * v for v in x["iodx"]]
    # NOy: the ACE-FTS NOy climatology (MIPAS sum of the members where ACE has no data);
    # the MIPAS nitrogen members (all but ClONO2) are scaled to it.
    members = ("no", "no2", "no3", "n2o5", "hno3", "hno4")
    weights = {"n2o5": 2.0}
    mipas_sum = [sum(weights.get(m, 1.0) * x[m][i] for m in members) for i in range(len(press))]
    x["noy"] = ace_or("NOy", [v + c for v, c in zip(mipas_sum, x["clono2"])])
    for i in range(len(press)):
        k = max(x["noy"][i] - x["clono2"][i], 0.1 * x["noy"][i]) / mipas_sum[i]
        for m in members:
            x[m][i] *= k
    return x


SPECIES_KEYS = ["no", "no2", "no3", "n2o5", "hno3", "h", "oh", "ho2", "h2o2", "o",
                "o3", "bro", "br", "hbr", "hno2", "hcl", "cl", "cl2", "clo", "clono2",
                "hno4", "hocl", "brono2", "hobr", "h2co", "ch3o2", "ch3o2h", "oclo", "cl2o2", "brcl",
                "i", "io", "hoi", "iono2", "hi", "oio", "i2", "i2o2", "i2o3", "i2o4"]
FAMILY_KEYS = ["o3", "n2o", "noy", "ch4", "co", "clx", "cf2cl2", "cfcl3", "ccl4", "ch3cl",
               "ch3ccl3", "h2", "h2o", "nh3", "c5h8", "brx", "ch3br", "ocs", "iodx"]


def build_fort02(refs):
    x = box_profiles(refs)
    lines = ["QUARVO INITIAL MIXING RATIOS: TROPICS, 25 BOXES AT LEVELS 30..6 (TOP BOX FIRST)"]
    blocks = list(zip(SPECIES_DECK_NAMES, SPECIES_KEYS)) + list(zip(FAMILY_DECK_NAMES, FAMILY_KEYS))
    for deck_name, key in blocks:
        vals = x[key]
        assert len(vals) == 25
        lines.append(f"{deck_name:<10}")
        lines += fields(vals, "%13.6E", per_line=6)
    return lines


# ---------------------------------------------------------------- main

def render(lines):
    return ("\n".join(lines) + "\n").encode("ascii")


def write_decks(decks, out, check, sizes=None):
    """Writes each deck whose bytes differ from the file in `out`; with `check`,
    writes nothing and returns EXIT_OUT_OF_DATE when any deck is out of date."""
    stale = []
    for name, lines in decks.items():
        data = render(lines)
        if sizes is not None:
            assert len(data) == sizes[name], (name, len(data))
        path = out / name
        if path.exists() and path.read_bytes() == data:
            continue
        stale.append(name)
        if not check:
            path.write_bytes(data)
    if check and stale:
        print("out of date: " + ", ".join(stale), file=sys.stderr)
        return EXIT_OUT_OF_DATE
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_reference_argument(ap)
    ap.add_argument("--out", type=Path, default=REPO / "quarvo-core" / "decks")
    ap.add_argument("--check", action="store_true", help="compare with the decks on disk, write nothing")
    args = ap.parse_args()
    with stop_on_missing_input(args.reference):
        refs = References(args.reference)
        decks = {
            "fort13.x": build_fort13(refs),
            "fort14.x": build_fort14(refs),
            "J_H2O_SZA0.dat": build_jh2o(refs),
            "fort02.x": build_fort02(refs),
        }
    return write_decks(decks, args.out, args.check)


if __name__ == "__main__":
    sys.exit(main())
