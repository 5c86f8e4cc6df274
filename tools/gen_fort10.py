#!/usr/bin/env python3
"""Build the spectral deck quarvo-core/decks/fort10_vok06.x from reference data.

Usage:  gen_fort10.py [--reference DIR] [--output FILE] [--check]

DIR holds the public reference data (default: tools/reference): the
photolysis/ and solar/ folders described in their READMEs. The deck is written
byte for byte the same on every run (plain Python floats, no third-party
packages), so regenerating an unchanged deck is a no-op; --check only compares
and exits 1 when the file on disk differs (3 when a reference input is missing).

Every table is a bin value on the 77-bin grid below:
  * solar flux: photons cm-2 s-1 per bin, the integral of the composite
    spectrum (ATLAS-3 SUSIM below 400 nm, SAO2010 from 400 nm) over the bin;
  * cross sections and quantum yields: flux-weighted bin means,
    int(F sigma phi) / int(F), on the fine grid of the solar spectrum;
  * O2 in the Schumann-Runge (SR) bins: opacity distribution functions (ODFs)
    from the 0.5 cm-1 cross sections of Minschwaner et al. (1992);
  * NO: band strengths of the delta(0,0) and delta(1,0) bands spread over
    the ODF sub-intervals (the band model of Minschwaner and Siskind, 1993).
The source of each table is named where the table is built and in
tools/README.md.
"""

import argparse
import math
import os
import sys

from reference_inputs import EXIT_OUT_OF_DATE, add_reference_argument, stop_on_missing_input

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "..", "quarvo-core", "decks", "fort10_vok06.x")

# Photons per joule at 1 nm: lambda / (h c) with lambda in nm -> 1e-9 m.
H_PLANCK = 6.62607015e-34
C_LIGHT = 2.99792458e8
# W m-2 nm-1 at lambda nm -> photons cm-2 s-1 nm-1.
W_TO_PHOTONS = 1e-4 * 1e-9 / (H_PLANCK * C_LIGHT)

# ---------------------------------------------------------------------------
# Wavelength grid
# ---------------------------------------------------------------------------
# SR bins: one per O2 B-X (v',0) band, from the band head of (14,0) to the head
# of the next lower band (the bands are shaded to the red). The heads are the
# sharp short-wave edges of the Minschwaner et al. (1992) cross sections at
# 180 K (wavenumbers in cm-1, read off the 0.5 cm-1 data); the (0,0) bin ends
# at 49000 cm-1, the end of that data set.
SR_BANDS = list(range(14, -1, -1))  # (14,0) .. (0,0)
SR_HEADS_CM = {14: 56341.0, 13: 56098.0, 12: 55790.5, 11: 55445.0, 10: 55057.0,
               9: 54631.0, 8: 54164.0, 7: 53664.0, 6: 53131.0, 5: 52569.5,
               4: 51977.5, 3: 51360.0, 2: 50715.5, 1: 50051.0, 0: 49363.5}
SR_END_CM = 49000.0


def nm2(x):
    """Round a wavelength to the 0.01 nm the deck writes."""
    return round(x, 2)


def build_edges():
    edges = [nm2(1e7 / SR_HEADS_CM[v]) for v in SR_BANDS]
    edges.append(nm2(1e7 / SR_END_CM))
    # 500 cm-1 steps through the Herzberg continuum and the O3 Hartley band,
    # where the halocarbons absorb: 49000 .. 34500 cm-1 (204.08 .. 289.86 nm).
    for k in range(1, 30):
        edges.append(nm2(1e7 / (SR_END_CM - 500.0 * k)))
    # 2.5 nm over the steep edge of the Hartley-Huggins band (O(1D) yield).
    edges += [292.5 + 2.5 * k for k in range(12)]   # 292.5 .. 320.0
    edges += [325.0, 330.0, 335.0, 340.0, 345.0, 350.0]
    edges += [360.0, 370.0, 380.0, 390.0, 400.0]
    # Coarser in the visible (NO2, NO3, Chappuis band).
    edges += [425.0, 450.0, 475.0, 500.0, 550.0, 600.0, 650.0, 700.0, 775.0, 850.0]
    assert len(edges) == 78, len(edges)
    assert all(b > a for a, b in zip(edges, edges[1:]))
    return edges


EDGES = build_edges()
NB = 77
N_SR = 15
N_ODF = 6

# Sub-interval width fractions of the ODFs, strongest absorption first. Bands
# with fewer sub-intervals merge the strongest ones, so every row sums to 1.
ODF_FRACTIONS = {
    6: ["0.0547863", "0.0549802", "0.1311977", "0.2819387", "0.2434664", "0.2336307"],
    5: ["0.1097665", "0.1311977", "0.2819387", "0.2434664", "0.2336307"],
    4: ["0.2409642", "0.2819387", "0.2434664", "0.2336307"],
    3: ["0.5229029", "0.2434664", "0.2336307"],
}
# Sub-intervals per SR bin: the weak long-wave bands need fewer.
SR_ODF_COUNT = [6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 4, 3]

O2_TEMPS = [180.0, 260.0, 300.0]
# Pressure (hPa, near 20 km) at which the deck takes the pressure-dependent
# yield of H2CO -> H2 + CO.
H2CO_PRESSURE_HPA = 50.0
# ClO: threshold of the A-state continuum, Cl(2P) + O(1D) (nm).
CLO_LIMIT_NM = 263.4
O3_TEMPS = [218.0, 243.0, 295.0]

# ---------------------------------------------------------------------------
# Readers
# ---------------------------------------------------------------------------


def floats(tokens):
    out = []
    for t in tokens:
        try:
            out.append(float(t))
        except ValueError:
            return None
    return out


def read_columns(path, skip_comments="#"):
    """Rows of numbers of a text table; lines that are not all numbers are skipped."""
    rows = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if skip_comments and line.lstrip().startswith(skip_comments):
                continue
            v = floats(line.split())
            if v:
                rows.append(v)
    return rows


def table(path, col=1, scale=1.0, lo=100.0, hi=1100.0):
    """(wavelengths, values) of one column, wavelengths strictly increasing."""
    xs, ys = [], []
    for r in read_columns(path):
        if len(r) > col and lo <= r[0] <= hi and (not xs or r[0] > xs[-1]):
            xs.append(r[0])
            ys.append(r[col] * scale)
    return xs, ys


def tuv_table(path, scale=1.0):
    """A TUV file whose first line reads 'first-record count  # ...'."""
    with open(path, encoding="latin-1") as f:
        lines = f.readlines()
    first, count = (int(t) for t in lines[0].split()[:2])
    xs, ys = [], []
    for line in lines[first - 1:first - 1 + count]:
        v = floats(line.split())
        xs.append(v[0])
        ys.append(v[1] * scale)
    return xs, ys


def jvpp_s2t(path):
    """JVPP two-temperature table: (temps, wavelengths, [sigma(T0)], [sigma(T1)])."""
    rows = read_columns(path)
    temps = rows[1]
    data = rows[2:]
    return temps, [r[0] for r in data], [r[1] for r in data], [r[2] for r in data]


def cdl_var(path, name):
    """The numbers of one variable in the data section of a TUV-x CDL dump ([] if absent)."""
    text = open(path, encoding="latin-1").read()
    data = text[text.index("data:"):]
    key = "\n " + name + " ="
    if key not in data:
        return []
    start = data.index(key) + len(key)
    body = data[start:data.index(";", start)]
    return [float(t) for t in body.replace(",", " ").split()]


def cdl_rows(path):
    """Wavelengths, temperatures (maybe none) and cross-section rows of a TUV-x CDL dump."""
    text = open(path, encoding="latin-1").read()
    data = text[text.index("data:"):]

    def var(name):
        key = "\n " + name + " ="
        if key not in data:
            return []
        start = data.index(key) + len(key)
        body = data[start:data.index(";", start)]
        return [float(t) for t in body.replace(",", " ").split()]

    xs = var("wavelength")
    temps = var("temperature")
    flat = var("cross_section_parameters")
    rows = [flat[i:i + len(xs)] for i in range(0, len(flat), len(xs))]
    return xs, temps, rows


def cdl_table(path):
    """Wavelength and first cross-section row of a TUV-x CDL dump."""
    xs, _, rows = cdl_rows(path)
    return xs, rows[0]


# ---------------------------------------------------------------------------
# Interpolation and binning on the solar grid
# ---------------------------------------------------------------------------


def interp(xs, ys, grid, left=0.0, right=0.0):
    """Linear interpolation of (xs, ys) at the sorted grid; left / right outside the table."""
    out = []
    n = len(xs)
    j = 0
    for x in grid:
        if x < xs[0]:
            out.append(left)
            continue
        if x > xs[-1]:
            out.append(right)
            continue
        while j + 1 < n and xs[j + 1] < x:
            j += 1
        if j + 1 >= n or xs[j] == x:
            out.append(ys[j])
        else:
            x0, x1 = xs[j], xs[j + 1]
            out.append(ys[j] + (ys[j + 1] - ys[j]) * (x - x0) / (x1 - x0))
    return out


def held(xs, ys, grid):
    """Interpolation that keeps the end values outside the table."""
    return interp(xs, ys, grid, ys[0], ys[-1])


class SolarGrid:
    """The composite solar spectrum on its own fine grid with the bin edges inserted."""

    def __init__(self, ref):
        sun = os.path.join(ref, "solar", "tuv_DATAE1_SUNNEW")
        # ATLAS-3 SUSIM (13 Nov 1994), 0.05 nm, W m-2 nm-1: below 400 nm.
        ax, ay = table(os.path.join(sun, "atlas3_1994_317_a.dat"), lo=150.0, hi=399.999)
        # SAO2010 (Chance and Kurucz 2010), 0.01 nm, W m-2 nm-1: 400 nm and above.
        sx, sy = table(os.path.join(sun, "sao2010.solref.converted"), lo=400.0, hi=851.0)
        xs, ys = ax + sx, ay + sy
        inside = [x for x in xs if EDGES[0] < x < EDGES[-1] and x not in EDGES]
        grid = sorted(inside + EDGES)
        irr = interp(xs, ys, grid)
        self.wl = grid
        self.flux = [e * w * W_TO_PHOTONS for e, w in zip(irr, grid)]  # photons cm-2 s-1 nm-1
        self.bounds = [grid.index(e) for e in EDGES]
        self.bin_flux = [self.integral(b, self.flux) for b in range(NB)]

    def integral(self, b, values):
        """Trapezoidal integral of values (on the grid) over bin b."""
        i0, i1 = self.bounds[b], self.bounds[b + 1]
        wl = self.wl
        s = 0.0
        for i in range(i0, i1):
            s += 0.5 * (values[i] + values[i + 1]) * (wl[i + 1] - wl[i])
        return s

    def bin_means(self, values):
        """Flux-weighted bin means of a quantity given on the grid."""
        fv = [f * v for f, v in zip(self.flux, values)]
        return [self.integral(b, fv) / self.bin_flux[b] for b in range(NB)]


# ---------------------------------------------------------------------------
# O2: Schumann-Runge ODFs and the Herzberg continuum
# ---------------------------------------------------------------------------


def herzberg(ref):
    """O2 Herzberg continuum, JPL 10-6 (Yoshino et al. 1988), 205-240 nm, cm2."""
    return table(os.path.join(ref, "photolysis", "jvpp_jpl2011", "spectra", "O2.sig"))


def minschwaner(ref, temp):
    """O2 SR cross sections at 0.5 cm-1 (Minschwaner et al. 1992): (wavenumbers, cm2)."""
    fit = "cold" if temp <= 190.0 else ("mid" if temp <= 280.0 else "hot")
    path = os.path.join(ref, "photolysis", "o2_srb_minschwaner1992", "fitcoef_%s.txt" % fit)
    x = ((temp - 100.0) / 10.0) ** 2
    nu, sig = [], []
    for r in read_columns(path):
        nu.append(r[0])
        sig.append(max((r[1] * x * x + r[2] * x + r[3]) * 1e-20, 0.0))
    return nu, sig


def o2_odf(ref, temp, herz_sr):
    """Per SR bin: the mean cross section of each sub-interval of the sorted band.

    The cross sections of a band (plus the Herzberg continuum, absent from the
    band data) are sorted, strongest first, and split by the sub-interval width
    fractions; each sub-interval takes the mean of its share.
    """
    nu, sig = minschwaner(ref, temp)
    rows = []
    for s in range(N_SR):
        lo_cm, hi_cm = 1e7 / EDGES[s + 1], 1e7 / EDGES[s]
        band = sorted((sig[i] + herz_sr for i in range(len(nu)) if lo_cm < nu[i] <= hi_cm),
                      reverse=True)
        n = len(band)
        fracs = [float(f) for f in ODF_FRACTIONS[SR_ODF_COUNT[s]]]
        cuts, c = [], 0.0
        for f in fracs:
            c += f
            cuts.append(c)
        groups = [[] for _ in fracs]
        k = 0
        for i, v in enumerate(band):
            pos = (i + 0.5) / n
            while k < len(cuts) - 1 and pos >= cuts[k]:
                k += 1
            groups[k].append(v)
        means = [sum(g) / len(g) for g in groups]
        rows.append(means + [0.0] * (N_ODF - len(means)))
    return rows


# ---------------------------------------------------------------------------
# O3 and the O(1D) quantum yield
# ---------------------------------------------------------------------------


def temperature_columns(path):
    """{temperature K: column} from the header line of a table whose columns
    are headed "Wavelength", "295 K", "243 K", ...; the first column is 0."""
    with open(path, encoding="latin-1") as f:
        for line in f:
            names = [n for n in line.split('"') if n.strip()]
            if names and names[0] == "Wavelength":
                return {float(n.split()[0]): k for k, n in enumerate(names) if n.endswith(" K")}
    raise ValueError("%s: no column header" % path)


def o3_tables(ref, sun):
    """O3 at 218, 243, 295 K on the solar grid.

    Malicet et al. (1995) / Daumont, Brion, Malicet (DBM) 195-345 nm at 0.01 nm
    (the JPL 10-6 recommendation there); JPL 10-6 (O3.s2t, 218 and 295.5 K,
    linear in temperature between them) elsewhere, held beyond 825 nm.
    """
    o3 = os.path.join(ref, "photolysis")
    dbm_path = os.path.join(o3, "tuv54_ascii", "DATAE1", "O3", "1995Malicet_O3.txt")
    dbm = read_columns(dbm_path)
    dx = [r[0] for r in dbm]
    dcol = temperature_columns(dbm_path)
    temps, jx, j218, j295 = jvpp_s2t(os.path.join(o3, "jvpp_jpl2011", "spectra", "O3.s2t"))
    out = []
    for t in O3_TEMPS:
        w = (t - temps[0]) / (temps[1] - temps[0])
        jt = [a + (b - a) * w for a, b in zip(j218, j295)]
        jpl = held(jx, jt, sun.wl)
        d = interp(dx, [r[dcol[t]] for r in dbm], sun.wl)
        out.append([d[i] if dx[0] <= x <= dx[-1] else jpl[i] for i, x in enumerate(sun.wl)])
    return out


def o1d_yield(wl, temp):
    """O(1D) quantum yield of O3 photolysis, JPL 10-6 (Matsumi et al. 2002).

    0.90 below 306 nm, the Matsumi expression 306-328 nm, 0.08 for 329-340 nm,
    0 beyond.
    """
    if wl < 306.0:
        return 0.90
    if wl > 340.0:
        return 0.0
    if wl > 328.0:
        return 0.08
    q1 = 1.0
    q2 = math.exp(-825.518 / (0.695 * temp))
    a = q1 / (q1 + q2) * 0.8036 * math.exp(-((304.225 - wl) / 5.576) ** 4)
    b = q2 / (q1 + q2) * 8.9061 * (temp / 300.0) ** 2 * math.exp(-((314.957 - wl) / 6.601) ** 2)
    c = 0.1192 * (temp / 300.0) ** 1.5 * math.exp(-((310.737 - wl) / 2.187) ** 2)
    return a + b + c + 0.0765


# ---------------------------------------------------------------------------
# Cross-section pairs (sigma times quantum yield) at two temperatures
# ---------------------------------------------------------------------------


class Sources:
    def __init__(self, ref, sun):
        self.ref = ref
        self.sun = sun
        self.jv = os.path.join(ref, "photolysis", "jvpp_jpl2011", "spectra")
        self.tuv = os.path.join(ref, "photolysis", "tuv54_ascii", "DATAJ1")
        self.tuvx = os.path.join(ref, "photolysis", "tuvx_netcdf_cdl", "cross_sections")
        self.halo = os.path.join(ref, "photolysis", "tuv52x_mcm_halo")

    # Quantities on the solar grid --------------------------------------
    def g(self, xy, hold=False):
        """A table on the solar grid; negative entries (noise in weak tails) count as 0."""
        ys = [max(y, 0.0) for y in xy[1]]
        if hold:
            return held(xy[0], ys, self.sun.wl)
        return interp(xy[0], ys, self.sun.wl)

    def sig(self, name):
        return self.g(table(os.path.join(self.jv, name + ".sig")))

    def phi(self, name, col=1):
        """A quantum yield, held at its end values (tables end in 0 or 1)."""
        return self.g(table(os.path.join(self.jv, name), col=col), hold=True)

    def tuv_yield(self, path, col=1):
        return self.g(table(os.path.join(self.tuv, path), col=col), hold=True)

    @staticmethod
    def mul(*arrays):
        out = list(arrays[0])
        for a in arrays[1:]:
            out = [x * y for x, y in zip(out, a)]
        return out

    @staticmethod
    def scale(a, k):
        return [x * k for x in a]

    def coef(self, name, col=1, hold_long=False):
        """A temperature coefficient on the grid (of either sign), 0 outside its table
        (or, with hold_long, its last value beyond the long end)."""
        x, y = table(os.path.join(self.jv, name), col=col)
        return interp(x, y, self.sun.wl, right=y[-1] if hold_long else 0.0)

    # Temperature-dependent species ---------------------------------------
    def hcho(self, temp):
        """JPL 10-6 (Meller and Moortgat 2000): sigma(T) = sigma(298) + Gamma (T - 298)."""
        s = self.sig("HCHO")
        gam = self.coef("HCHO.tc1")
        return [max(a + g * (temp - 298.0), 0.0) for a, g in zip(s, gam)]

    def hno3(self, temp):
        """JPL 10-6: sigma(T) = sigma(298) exp(B (T - 298))."""
        s = self.sig("HNO3")
        b = self.coef("HNO3.tc1")
        return [a * math.exp(k * (temp - 298.0)) for a, k in zip(s, b)]

    def n2o5(self, temp):
        """JPL 10-6: log10 sigma = A + 1000 B / T (260-410 nm), applied as a ratio to 298 K;
        no temperature dependence below 260 nm, the 410 nm B beyond."""
        s = self.sig("N2O5")
        b = self.coef("N2O5.tc2", col=2, hold_long=True)
        return [a * 10.0 ** (1000.0 * k * (1.0 / temp - 1.0 / 298.0)) for a, k in zip(s, b)]

    def nitrate_quadratic(self, name, temp):
        """JPL 10-6 ClONO2 / BrONO2: sigma(T) = sigma(296) (1 + A1 (T-296) + A2 (T-296)^2)."""
        s = self.sig(name)
        a1 = self.coef(name + ".tc2", col=1)
        a2 = self.coef(name + ".tc2", col=2)
        d = temp - 296.0
        return [max(a * (1.0 + p * d + q * d * d), 0.0) for a, p, q in zip(s, a1, a2)]

    def s2t(self, name, temp):
        """A two-temperature JVPP table at one of its own temperatures."""
        temps, x, s0, s1 = jvpp_s2t(os.path.join(self.jv, name + ".s2t"))
        return self.g((x, (s0, s1)[temps.index(temp)]))

    def n2o(self, temp):
        """JPL 10-6 N2O expression, 173-240 nm, 194-320 K."""
        a = [68.21023, -4.071805, 4.301146e-02, -1.777846e-04, 2.520672e-07]
        b = [123.4014, -2.116255, 1.111572e-02, -1.881058e-05]
        t = min(max(temp, 194.0), 320.0)
        out = []
        for wl in self.sun.wl:
            if wl < 173.0 or wl > 240.0:
                out.append(0.0)
                continue
            pa = sum(c * wl ** n for n, c in enumerate(a))
            pb = sum(c * wl ** n for n, c in enumerate(b))
            out.append(math.exp(pa + (t - 300.0) * math.exp(pb)))
        return out

    def cfc_expression(self, name, k, temp):
        """JPL 94-26 expression for CFC-11 / CFC-12 (174-230 nm, 210-298 K):
        sigma(T) = sigma(298) exp(k (lambda - 184.9) (T - 298)), lambda held in 174..230."""
        s = self.sig(name)
        return [a * math.exp(k * (min(max(w, 174.0), 230.0) - 184.9) * (temp - 298.0))
                for a, w in zip(s, self.sun.wl)]

    def measured_ratio(self, name, cdl, temp):
        """The JPL 10-6 room-temperature cross sections times the ratio sigma(T)/sigma(room)
        of the temperature tables that JPL 94-26 lists (TUV-x CDL). T must be a table
        temperature; the ratio is held beyond the table's long end and is 1 before it."""
        s = self.sig(name)
        if temp >= 290.0:
            return s
        xs, temps, rows = cdl_rows(os.path.join(self.tuvx, cdl + ".cdl"))
        cold = rows[temps.index(temp)]
        ratio = [c / w if w > 0.0 else 1.0 for c, w in zip(cold, rows[0])]
        r = interp(xs, ratio, self.sun.wl, left=1.0, right=ratio[-1])
        return [a * q for a, q in zip(s, r)]

    def h2co_molecular_yield(self, temp):
        """Yield of H2CO -> H2 + CO at the deck's stratospheric pressure.

        JPL 10-6 gives the yields at 1 atm and 300 K; beyond 329 nm the molecular
        channel is quenched by collisions, and its low-pressure yield is 1 - phi(H + HCO):
          1/phi2(P,T) = 1/(1 - phi1) + (1/phi2(1 atm) - 1/(1 - phi1))
                        x (1 + 0.05 (lambda - 329) (300 - T) / 80) x P / 1 atm.
        """
        phi1 = self.phi("CHOH.phi")
        phi2 = self.phi("COH2.phi")
        out = []
        for w, p1, p2 in zip(self.sun.wl, phi1, phi2):
            if w <= 329.0 or p2 <= 0.0 or p1 >= 1.0:
                out.append(p2)
                continue
            low = 1.0 / (1.0 - p1)
            quench = (1.0 / p2 - low) * (1.0 + 0.05 * (w - 329.0) * (300.0 - temp) / 80.0)
            out.append(1.0 / (low + quench * H2CO_PRESSURE_HPA / 1013.25))
        return out

    def h2o2(self, temp):
        """JPL 10-6 H2O2: the 298 K table times sigma(T)/sigma(298) of the evaluation's
        expression (Nicovich and Wine 1988), 260-350 nm; no temperature dependence outside."""
        s = self.sig("H2O2")
        a = [6.4761e4, -9.2170972e2, 4.535649, -4.4589016e-3, -4.035101e-5,
             1.6878206e-7, -2.652014e-10, 1.5534675e-13]
        b = [6.8123e3, -5.1351e1, 1.1522e-1, -3.0493e-5, -1.0924e-7]

        def expr(wl, t):
            chi = 1.0 / (1.0 + math.exp(-1265.0 / t))
            return (chi * sum(c * wl ** n for n, c in enumerate(a))
                    + (1.0 - chi) * sum(c * wl ** n for n, c in enumerate(b)))

        return [v * expr(w, temp) / expr(w, 298.0) if 260.0 <= w <= 350.0 else v
                for v, w in zip(s, self.sun.wl)]

    def hcfc123(self, temp):
        """HCFC-123 (JPL 94-26 table) times the temperature factor of the Orlando et al.
        (1991) fit ln sigma = sum_ij a_ij (T - 245.4)^j (lambda - 206.214)^i, which JPL
        recommends; lambda held in its 190-220 nm range."""
        path = os.path.join(self.tuvx, "CF3CHCl2_1.cdl")
        flat = cdl_var(path, "cross_section_parameters")
        rows = [flat[k:k + 4] for k in range(0, 12, 4)]   # rows: powers of T; columns: of lambda
        s = self.g(tuv_table(os.path.join(self.tuv, "ABS/HCFC-123_jpl94.abs"), 1e-20))

        def ln_t(wl, t):
            x = min(max(wl, 190.0), 220.0) - 206.214
            return sum(rows[j][i] * (t - 245.4) ** j * x ** i for j in (1, 2) for i in range(4))

        return [v * math.exp(ln_t(w, temp) - ln_t(w, 298.0)) for v, w in zip(s, self.sun.wl)]

    def clo(self, temp):
        """ClO: the JPL 10-6 continuum below the Cl + O(1D) limit at 263.4 nm; the banded
        region beyond from the 0.36-nm spectra of Simon et al. (1990) at the table's
        temperature, which resolve the bands (the 2-nm JPL means overstate them
        1.5-10 times beyond 295 nm)."""
        path = os.path.join(self.ref, "photolysis", "tuv54_ascii", "DATAJ1", "ABS", "ClO_spectrum.prn")
        temps = [180.0, 200.0, 210.0, 220.0, 230.0, 240.0, 250.0, 260.0, 270.0, 280.0, 290.0, 300.0]
        col = 3 + temps.index(temp)
        rows = sorted(r for r in read_columns(path) if len(r) == 15)
        band = self.g(([r[0] for r in rows], [r[col] for r in rows]))
        cont = self.sig("ClO")
        return [c if w < CLO_LIMIT_NM else b for c, b, w in zip(cont, band, self.sun.wl)]

    # Estimates -------------------------------------------------------------
    def cf3i(self):
        """Estimate: the CH3I A band (JPL 10-6) moved from its peak to 267 nm and
        scaled to the CF3I peak of 6.5e-19 cm2 (Fahr et al. 1995; Rattigan et al. 1997)."""
        x, y = table(os.path.join(self.jv, "CH3I.sig"))
        k = max(range(len(y)), key=lambda i: y[i])
        shift = 267.0 - x[k]
        return self.g(([v + shift for v in x], [v * 6.5e-19 / y[k] for v in y]))


def pair_specs(src):
    """The cross-section pairs in deck order: (label, tag, (T0, T1), table(T) -> grid values)."""
    S = src
    jv = lambda n: (lambda t: S.sig(n))
    tuvp = lambda p, k: (lambda t: S.g(tuv_table(os.path.join(S.tuv, p), k)))
    room = (298.0, 298.0)
    specs = [
        ("H2CO-HCO+H", "JPL00", (223.0, 298.0), lambda t: S.mul(S.hcho(t), S.phi("CHOH.phi"))),
        ("H2CO-H2+CO", "JPL00", (223.0, 298.0), lambda t: S.mul(S.hcho(t), S.h2co_molecular_yield(t))),
        ("H2O2", "JPL11", (210.0, 298.0), S.h2o2),
        ("CH3OOH", "JPL11", room, jv("CH3OOH")),
        ("NO2", "JPL11", (220.0, 294.0),
         lambda t: S.mul(S.s2t("NO2", t), S.phi("NO2.phi"))),
        ("NO3->NO2+O", "JPL06", room, lambda t: S.mul(S.sig("NO3"), S.phi("NO2O.phi"))),
        ("NO3->NO+O2", "JPL06", room, lambda t: S.mul(S.sig("NO3"), S.phi("NOO2.phi"))),
        ("N2O5", "JPL11", (223.0, 298.0), S.n2o5),
        ("HNO2", "JPL11", room, jv("HONO")),
        ("HNO3", "JPL11", (223.0, 298.0), S.hno3),
        ("HNO4", "JPL11", room, jv("HNO4")),
        ("ClONO2", "JPL11", (223.0, 296.0), lambda t: S.nitrate_quadratic("ClONO2", t)),
        ("Cl2", "JPL11", room, jv("Cl2")),
        ("HOCl", "JPL11", room, jv("HOCl")),
        ("OClO", "JPL11", room, jv("OClO")),
        ("Cl2O2", "JPL11", room, jv("Cl2O2")),
        ("ClO", "SIM90", (210.0, 300.0), S.clo),
        ("BrO", "JPL06", room, jv("BrO")),
        ("BrNO3", "JPL11", (223.0, 296.0), lambda t: S.nitrate_quadratic("BrNO3", t)),
        ("HOBr", "JPL11", room, jv("HOBr")),
        ("N2O", "JPL11", (223.0, 298.0), S.n2o),
        ("CFCl3", "JPL11", (210.0, 298.0), lambda t: S.cfc_expression("CFCl3", 1.0e-4, t)),
        ("CF2Cl2", "JPL11", (210.0, 298.0), lambda t: S.cfc_expression("CF2Cl2", 4.1e-4, t)),
        ("CFC113", "JPL11", (210.0, 298.0),
         lambda t: S.measured_ratio("CF2ClCFCl2", "CFC-113_1", t)),
        ("CFC114", "JPL11", (210.0, 298.0),
         lambda t: S.measured_ratio("CF2ClCF2Cl", "CFC-114_1", t)),
        ("CFC115", "JPL11", room, jv("CF3CF2Cl")),
        ("CCl4", "JPL11", room, jv("CCl4")),
        ("CH3Cl", "JPL11", (255.0, 298.0), lambda t: S.measured_ratio("CH3Cl", "CH3Cl_1", t)),
        ("CH3CCl3", "JPL11", (210.0, 298.0),
         lambda t: S.measured_ratio("CH3CCl3", "CH3CCl3_1", t)),
        ("CH3Br", "JPL11", room, jv("CH3Br")),
        ("CF2ClBr", "JPL11", room, jv("CF2ClBr")),
        ("CF3Br", "JPL11", room, jv("CF3Br")),
        ("HALON2402", "JPL97", room, tuvp("ABS/Halon-2402_jpl97.abs", 1e-20)),
        ("CHClF2", "JPL11", (210.0, 298.0), lambda t: S.measured_ratio("CHF2Cl", "CHClF2_1", t)),
        ("HCFC123", "JPL94", (210.0, 298.0), S.hcfc123),
        ("HCFC141b", "JPL11", room, jv("CH3CFCl2")),
        ("CHBr3", "JPL06", room, jv("CHBr3")),
        ("CH3I", "JPL11", room, jv("CH3I")),
        ("CF3I", "LEGACY-EST", room, lambda t: S.cf3i()),
        ("OCS", "JPL11", (225.0, 295.0), lambda t: S.s2t("OCS", t)),
    ]
    assert len(specs) == 40
    tuvabs = lambda p: S.scale(S.g(table(os.path.join(S.tuv, p))), 1e-20)
    acetone = lambda: tuvabs("CH3COCH3/CH3COCH3_jpl11.abs")

    def acetone_mckeen(t):
        # McKeen et al. (1997) yield 1/phi = a + b M, taken in its low-pressure limit.
        x, a = table(os.path.join(S.tuv, "CH3COCH3/CH3COCH3_noaa.yld"))
        return S.mul(acetone(), S.g((x, [1.0 / v for v in a]), hold=True))

    extra = [
        ("Acet=RO", "IUP97", room,
         lambda t: S.mul(acetone(), S.tuv_yield("CH3COCH3/CH3COCH3_iup.yld"))),
        ("Acet=C+", "MCK97", room, acetone_mckeen),
        ("HCOCHO", "JPL11", room,
         lambda t: S.mul(tuvabs("CHOCHO/glyoxal_jpl11.abs"), S.tuv_yield("CHOCHO/glyoxal_jpl11.qy"))),
        ("MeCOCHO", "JPL11", room,
         lambda t: S.mul(tuvabs("CH3COCHO/CH3COCHO_jpl11.abs"), S.tuv_yield("CH3COCHO/CH3COCHO_km.yld"))),
        ("EtCOMe", "MAR92", room,
         lambda t: S.scale(S.g(cdl_table(os.path.join(S.tuvx, "CH3COCH2CH3_1.cdl"))), 0.34)),
        ("MeNO3", "JPL11", room, jv("CH3NO3")),
        ("PAN", "JPL11", room, jv("PAN")),
        ("MACR1", "JPL11", room, lambda t: S.scale(tuvabs("ABS/Methacrolein_jpl11.abs"), 0.005)),
        ("MACR2", "JPL11", room, lambda t: S.scale(tuvabs("ABS/Methacrolein_jpl11.abs"), 0.005)),
        ("MVK1", "JPL11", room, lambda t: S.scale(tuvabs("ABS/MVK_jpl11.abs"), 0.02)),
        ("MVK2", "JPL11", room, lambda t: S.scale(tuvabs("ABS/MVK_jpl11.abs"), 0.01)),
        ("MVK3", "JPL11", room, lambda t: S.scale(tuvabs("ABS/MVK_jpl11.abs"), 0.01)),
        ("GLYC", "JPL11", room, lambda t: S.scale(S.sig("HOCH2CHO"), 0.75)),
        ("RCHO", "CAL11", room, lambda t: S.mul(S.sig("C2H5CHO2HCO"), S.phi("C2H5CHO2HCO.phi"))),
        ("MeCHO_a", "JPL11", room, lambda t: S.mul(S.sig("CH3CHO"), S.phi("CH3CHO.phi"))),
        ("MeCHO_b", "IUP97", room,
         lambda t: S.mul(S.sig("CH3CHO"), S.tuv_yield("CH3CHO/CH3CHO_iup.yld", col=1))),
    ]
    assert len(extra) == 16
    return specs, extra


def iodine_specs(src):
    """The iodine pairs, quantum yield 1, one reference temperature (250 K) for both tables."""
    S = src
    halo = lambda f, k: S.scale(S.g(table(os.path.join(S.halo, f))), k)
    ino3 = lambda: S.sig("INO3")
    return [
        # The J(IO) header keeps the deck's established text; the table is JPL 10-6.
        ("J(IO)", "LEGACY-EST", lambda: S.sig("IO")),
        ("J(HOI)", "JPL11", lambda: S.sig("HOI")),
        ("J(IONO2)", "JPL11", ino3),
        ("J(OIO)", "JPL06", lambda: halo("OIO_jpl06.abs", 1e-20)),
        ("J(I2)", "JPL06", lambda: S.sig("I2")),
        # No evaluation exists for the higher oxides: the IONO2 continuum as estimate.
        ("J(I2O2)", "LEGACY-EST", ino3),
        ("J(I2O3)", "LEGACY-EST", ino3),
        ("J(I2O4)", "LEGACY-EST", ino3),
    ]


# ---------------------------------------------------------------------------
# NO delta bands
# ---------------------------------------------------------------------------
# Per SR bin: band strength (oscillator strength of the NO band inside the bin)
# and the share of the band in each O2 ODF sub-interval. delta(1,0) lies in the
# O2 (10,0) bin, delta(0,0) in the (5,0) bin (Minschwaner and Siskind 1993);
# f(delta(0,0)) = 2.49e-3 after Frederick and Hudson (1979).
NO_ROWS = {
    10: ["4.158E-03", "3.400E-02", "6.000E-02", "2.000E-01", "2.600E-01", "3.580E-01", "8.800E-02"],
    5: ["2.490E-03", "3.400E-02", "6.000E-02", "2.000E-01", "2.600E-01", "3.580E-01", "8.800E-02"],
}

# ---------------------------------------------------------------------------
# Writing
# ---------------------------------------------------------------------------


def e(v):
    if v < 0.0 or not math.isfinite(v):
        raise ValueError("value not writable: %r" % v)
    if v != 0.0 and v < 1e-99:
        v = 0.0
    return "%10.3E" % v


def data_lines(values, fmt=e):
    return ["".join(fmt(v) for v in values[i:i + 8]) for i in range(0, len(values), 8)]


def header(label, tag, temp):
    text = label.ljust(15) + tag.ljust(5) if len(tag) <= 5 else label.ljust(20 - len(tag)) + tag
    assert len(text) == 20, text
    return text + "%4.0f." % temp


def iodine_header(name, tag, temp):
    return (name + " " + tag).ljust(20) + "%.0f." % temp


def build(ref):
    sun = SolarGrid(ref)
    src = Sources(ref, sun)
    out = []
    out.append("QUARVO SPECTRAL DATA: 77 BINS 177.49-850.00 NM, SOLAR FLUX, O2 SR ODF, CROSS SECTIONS")
    out.append("NW--QQQQQQ   48   77    1   77    0   15    6")
    out.append("    0.2000       0.0 QMI1M/QMIWVL ISOTROP SCATTER = AA*QMI1M*(1000/WVL)**QMIWVL")
    out.append("WAVELENGTH BIN EDGES (NM): 15 SR BANDS (14,0)..(0,0), THEN 62 BINS TO 850 NM")
    out += data_lines(EDGES, lambda v: "%10.2f" % v)
    out.append("SOLAR FLUX (PHOTONS CM-2 S-1 PER BIN) ATLAS-3 SUSIM < 400 NM, SAO2010 >= 400 NM")
    out += data_lines(sun.bin_flux)
    out.append("ODF FLUX FRACTIONS PER SR BIN (STRONGEST O2 ABSORPTION FIRST), COUNT, BAND, NM")
    for s, v in enumerate(SR_BANDS):
        fr = ODF_FRACTIONS[SR_ODF_COUNT[s]]
        fields = "".join(" " + f for f in fr) + " 0.0000000" * (N_ODF - len(fr))
        lo = math.floor(EDGES[s] * 10.0 + 1e-9)
        hi = math.ceil(EDGES[s + 1] * 10.0 - 1e-9)
        out.append("%s%3d  (%d,0)%d-%d" % (fields, SR_ODF_COUNT[s], v, lo, hi))
    out.append("J(NO) DELTA(0,0) AND DELTA(1,0) BANDS IN THE O2 SR BINS (MINSCHWANER+SISKIND 93)")
    out.append("BAND STRENGTH F, THEN SHARE OF THE BAND IN EACH ODF SUB-INTERVAL")
    for v in SR_BANDS:
        row = NO_ROWS.get(v, ["0.000E+00"] * (N_ODF + 1))
        out.append("".join(" " + x for x in row) + "  SR(%d,0)" % v)

    # O2 outside the SR bands: the Herzberg continuum, held at its 205 nm value
    # below 205 nm (the SR bins take the ODF means instead), 0 beyond its end.
    hx, hy = herzberg(ref)
    herz_grid = sun.bin_means(interp(hx, hy, sun.wl, left=hy[0]))
    herz_sr = hy[0]
    for t in O2_TEMPS:
        odf = o2_odf(ref, t, herz_sr)
        o2 = list(herz_grid)
        for s in range(N_SR):
            fr = [float(f) for f in ODF_FRACTIONS[SR_ODF_COUNT[s]]]
            o2[s] = sum(f * x for f, x in zip(fr, odf[s]))
        out.append(header("O2 SR-ODF+HERZ", "MIN92", t))
        out += data_lines(o2)
        out.append("O2 ODF CROSS SECTIONS (CM2) PER SUB-INTERVAL, SR BINS (14,0)..(0,0)")
        for s in range(N_SR):
            out += data_lines(odf[s])

    o3 = o3_tables(ref, sun)
    o3_bins = [sun.bin_means(x) for x in o3]
    for t, bins in zip(O3_TEMPS, o3_bins):
        out.append(header("O3", "DBM95", t))
        out += data_lines(bins)
    # O(1D) yield: weighted by flux times the O3 cross section at the same temperature,
    # so that the bin's J(O1D) = flux x sigma x yield is exact.
    for t, sig in zip(O3_TEMPS, o3):
        fs = [f * s for f, s in zip(sun.flux, sig)]
        fsp = [x * o1d_yield(w, t) for x, w in zip(fs, sun.wl)]
        yb = [sun.integral(b, fsp) / sun.integral(b, fs) for b in range(NB)]
        out.append(header("O3->O1D YIELD", "JPL11", t))
        out += data_lines(yb)

    specs, extra = pair_specs(src)
    for label, tag, temps, fn in specs + extra:
        for t in temps:
            out.append(header(label, tag, t))
            out += data_lines(sun.bin_means(fn(t)))
    for name, tag, fn in iodine_specs(src):
        bins = sun.bin_means(fn())
        for _ in range(2):
            out.append(iodine_header(name, tag, 250.0))
            out += data_lines(bins)
    assert len(out) == 1613, len(out)
    return "".join(line + "\n" for line in out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_reference_argument(ap)
    ap.add_argument("--output", default=DEFAULT_OUTPUT)
    ap.add_argument("--check", action="store_true", help="compare only; exit 1 on a difference")
    args = ap.parse_args()
    with stop_on_missing_input(args.reference):
        text = build(str(args.reference)).encode("ascii")
    try:
        with open(args.output, "rb") as f:
            old = f.read()
    except FileNotFoundError:
        old = None
    if args.check:
        if old != text:
            print("%s differs from the generated deck" % args.output, file=sys.stderr)
            return EXIT_OUT_OF_DATE
        return 0
    if old != text:
        with open(args.output, "wb") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
