#!/usr/bin/env python3
"""Writes the built-in rate-coefficient deck quarvo-core/decks/fort11_jpl09.x.

The table REACTIONS below is the one place where the kinetics of the
mechanism's 264 reactions are written down: per reaction its number, the two
8-character halves of its label, its two coefficients, its continuation lines
and a note on the source of the numbers. The deck is written from it byte for
byte; running the script again on an unchanged table leaves the file alone.

    /usr/bin/python3 tools/gen_fort11.py            # (re)write the deck
    /usr/bin/python3 tools/gen_fort11.py --check    # fail if the deck differs

Sources (see tools/README.md): NASA/JPL Evaluation 17, JPL Publication 10-6
(Sander et al., 2011), cited as "JPL10-6" with its table (T1 bimolecular,
T2 termolecular, T3 equilibrium constants, s4 photochemistry, s5
heterogeneous) and section (Ox, O1D, HOx, NOx, Org, ClOx, BrOx, IOx, SOx);
IUPAC vol. III (Atkinson et al., 2007) and the literature named per row where
JPL gives no value (iodine).

Record layout (columns counted from 1):
  1-5    RATE/ (blank on continuation lines)
  6      number of continuation lines that follow (blank: none)
  8-10   reaction number (repeated on continuation lines)
  11-20  first coefficient, 21-30 second coefficient (E fields)
  36-43, 44-51  the two label halves (a note from column 36 on continuation lines)
  52-    source note
What the coefficients mean depends on the reaction's rate form:
  Arrhenius           A [cm3 s-1], E/R [K]:   k = A exp(-E/R / T)
  termolecular        k0(300) [cm6 s-1], n:   k = k0 (T/300)^-n [M]
  falloff             k0(300), n; continuation 1: kinf(300), m;
                      continuation 2: ln Fc (-.5108 = ln 0.6), 0.
  reverse (thermal decomposition)  1/Keq: A [cm-3], B [K], times the
                      falloff coefficient of the forward reaction
  rain-out            time constant [days] at rain-out factor 1
  source              strength [pptv/day; R168: ppbv/day]
  aerosol             reaction probability gamma (times surface term)
  photolysis          0 and 0, or a channel fraction / J scaling factor
"""

import argparse
import sys
from pathlib import Path

from reference_inputs import EXIT_OUT_OF_DATE, add_reference_argument

DECK = Path(__file__).resolve().parent.parent / "quarvo-core" / "decks" / "fort11_jpl09.x"

TITLE = ("QUARVO rate coefficients fort11_jpl09.x: JPL 10-6 (Sander et al. 2011) kinetics, "
         "iodine JPL 10-6/IUPAC 2007; written by tools/gen_fort11.py")
N_BASE = 200   # reactions of the bromine-free mechanism
N_ALL = 264    # reactions in the deck

LNFC = ("-.5108", "0.", "ln Fc = ln 0.6")


def falloff(kinf, m):
    """The two continuation lines of a JPL falloff reaction."""
    return ((kinf, m, "kinf(300),m"), LNFC)


# (number, label half 1, label half 2, first coefficient, second coefficient,
#  source note, continuation lines ((first, second, note), ...))
# An empty coefficient leaves its field blank; a row with nothing at all is
# written as its number only.
REACTIONS = [
    (1, "jO2+*=O+", "O", "0.", "", "photolysis J(O2)", ()),
    (2, "jO3+*=O(", "1D)+O2", "0.", "0.", "photolysis J(O3->O1D)", ()),
    (3, "jO3+*=O+", "O2", "0.", "0.", "photolysis J(O3), every channel as O", ()),
    (4, "O(1D)+M=", "O+M", "1.80E-11", "-110.",
     "quenching x N2 frac; N2 term kept (JPL10-6 T1 O1D 2.15E-11,-110)",
     (("3.30E-11", "-55.", "O2 term x O2 frac, JPL10-6 T1 O1D"),)),
    (5, "O(1D)+H2", "O=2OH", "1.63E-10", "-60.", "JPL10-6 T1 O1D", ()),
    (6, "O(1D)+H2", "=H+OH", "1.20E-10", "0.", "JPL10-6 T1 O1D", ()),
    (7, "O1D+CH4=", "OH+CH3O2", "1.66E-10", "0.",
     "JPL10-6 T1 O1D: OH+CH3 1.31E-10 + H+CH3O/CH2OH 3.5E-11", ()),
    (8, "O1D+CH4=", "H2CO+H2", "9.0E-12", "0.", "JPL10-6 T1 O1D: CH2O+H2 channel", ()),
    (9, "O(1D)+N2", "O=NO+NO", "7.25E-11", "-20.", "JPL10-6 T1 O1D", ()),
    (10, "O(1D)+N2", "O=N2+O2", "4.63E-11", "-20.", "JPL10-6 T1 O1D", ()),
    (11, "O+O2+M=O", "3+M", "6.00E-34", "2.4", "JPL10-6 T2 k0(300),n", ()),
    (12, "O+O3=2O2", "", "8.00E-12", "2060.", "JPL10-6 T1 Ox", ()),
    (13, "O+O+M=O2", "+M", "2.76E-34", "-720.",
     "x [M]; Campbell & Gray 1973 (no JPL10-6 entry)", ()),
    (14, "O+H2=OH+", "H", "1.60E-11", "4570.", "JPL10-6 T1 HOx", ()),
    (15, "", "", "", "", "", ()),
    (16, "OH+O=H+O", "2", "1.80E-11", "-180.", "JPL10-6 T1 HOx", ()),
    (17, "HO2+O=OH", "+O2", "3.00E-11", "-200.", "JPL10-6 T1 HOx", ()),
    (18, "H2O2+O=O", "H+HO2", "1.40E-12", "2000.", "JPL10-6 T1 HOx", ()),
    (19, "NO2+O=NO", "+O2", "5.10E-12", "-210.", "JPL10-6 T1 NOx", ()),
    (20, "jNO2+*=N", "O+O", "0.", "0.", "photolysis J(NO2)", ()),
    (21, "NO+O3=NO", "2+O2", "3.00E-12", "1500.", "JPL10-6 T1 NOx", ()),
    (22, "O(1D)+O3", "=2O2", "1.20E-10", "0.", "JPL10-6 T1 O1D, O2+O2 channel", ()),
    (23, "NO+O+M=N", "O2+M", "9.00E-32", "1.5", "JPL10-6 T2 k0(300),n", ()),
    (24, "NO2+O+M=", "NO3+M", "2.50E-31", "1.8", "JPL10-6 T2 k0(300),n", ()),
    (25, "H+O3=OH+", "O2", "1.40E-10", "470.", "JPL10-6 T1 HOx", ()),
    (26, "OH+O3=HO", "2+O2", "1.70E-12", "940.", "JPL10-6 T1 HOx", ()),
    (27, "HO2+O3=O", "H+2O2", "1.00E-14", "490.", "JPL10-6 T1 HOx", ()),
    (28, "NO2+O3=N", "O3+O2", "1.20E-13", "2450.", "JPL10-6 T1 NOx", ()),
    (29, "O+OCS=CO", "+SO", "2.10E-11", "2200.", "JPL10-6 T1 SOx", ()),
    (30, "OH+OCS=C", "O2+SH", "1.10E-13", "1200.", "JPL10-6 T1 SOx", ()),
    (31, "jH2O2+*=", "2OH", "0.", "0.", "photolysis J(H2O2)", ()),
    (32, "H+O2+M=H", "O2+M", "4.40E-32", "1.3", "JPL10-6 T2 k0(300),n", ()),
    (33, "H+HO2=2O", "H", "7.20E-11", "0.", "JPL10-6 T1 HOx", ()),
    (34, "H+HO2=H2", "+O2", "6.90E-12", "0.", "JPL10-6 T1 HOx", ()),
    (35, "O1D+N2+M", "=N2O+M", "2.80E-36", "0.9", "JPL10-6 T2 k0(300),n; x N2 frac", ()),
    (36, "NO3+O=NO", "2+O2", "1.00E-11", "0.", "JPL10-6 T1 NOx", ()),
    (37, "[O(", "", "0.", "0.", "steady-state O(1D) density", ()),
    (38, "SRC:H2O2", "", "0.", "0.", "source, pptv/day: none", ()),
    (39, "OH+OH=H2", "O+O", "1.80E-12", "0.", "JPL10-6 T1 HOx", ()),
    (40, "OH+HO2=H", "2O+O2", "4.80E-11", "-250.", "JPL10-6 T1 HOx",
     (("0.", "0.", "[M] term: none in JPL10-6"),)),
    (41, "OH+H2O2=", "HO2+H2O", "1.80E-12", "0.", "JPL10-6 T1 HOx", ()),
    (42, "NO+HO2=N", "O2+OH", "3.30E-12", "-270.", "JPL10-6 T1 NOx", ()),
    (43, ">a:HO2=O", "H", "5.0E-02", "0.", "gamma on sulfate, JPL10-6 s5 (>0.05)", ()),
    (44, "HO2+HO2=", "H2O2+O2", "3.00E-13", "-460.", "JPL10-6 T1 HOx; x (1 + C2 [H2O])",
     (("2.10E-33", "-920.", "[M] term, JPL10-6 T1 HOx"),
      ("3.084E-17", "0.", "C2 = 1.4E-21 exp(2200/T) at T = 220 K, JPL10-6"))),
    (45, "RAIN:H2O", "2", "5.", "0.", "rain-out time constant, days", ()),
    (46, ">a:H2O2=", "", "0.", "0.", "gamma: no evaluated uptake, none", ()),
    (47, "OH+H2=H2", "O+H", "2.80E-12", "1800.", "JPL10-6 T1 HOx", ()),
    (48, "OH+CO=H+", "CO2", "2.12E-13", "120.",
     "x (1 + C M); fit to JPL10-6 T2 (H+CO2 and HOCO) 190-290 K, .5-300 mb, 5%",
     (("4.45E-20", "0.", "C [cm3]"),)),
    (49, "OH+CH4=C", "H3O2+H2O", "2.45E-12", "1775.", "JPL10-6 T1 Org", ()),
    (50, "(unused)", "", "0.", "0.", "no reaction", ()),
    (51, "NO+CH3O2", "=NO2+HO2", "2.80E-12", "-300.", "JPL10-6 T1 Org", ()),
    (52, "HO2+CH3O", "2=CH3OOH", "4.10E-13", "-750.", "JPL10-6 T1 Org", ()),
    (53, "CH3O2+CH", "3O2=2HO2", "8.55E-13", "541.",
     "JPL10-6 T1 Org 9.5E-14,-390 radical channel 26.2exp(-1130/T) fit 190-290 K, 5%", ()),
    (54, "jCH3OOH+", "*=OH+HO2", "0.", "0.", "photolysis J(CH3OOH)", ()),
    (55, "OH+CH3OO", "H=CH3O2", "2.66E-12", "-200.", "JPL10-6 T1 Org 3.8E-12,-200 x 0.7", ()),
    (56, "RAIN:CH3", "OOH", "10.", "0.", "rain-out time constant, days", ()),
    (57, ">a:CH3OO", "H", "0.", "0.", "gamma: no evaluated uptake, none", ()),
    (58, "OH+H2CO=", "HO2+CO", "5.50E-12", "-125.", "JPL10-6 T1 Org", ()),
    (59, "jH2CO+*=", "H+HCO", "0.", "0.", "photolysis J(H2CO) radical channel", ()),
    (60, "jH2CO+*=", "H2+CO", "0.", "0.", "photolysis J(H2CO) molecular channel", ()),
    (61, "RAIN:H2C", "O", "10.", "0.", "rain-out time constant, days", ()),
    (62, "NO2+OH=H", "NO3", "2.00E-30", "3.0",
     "record kept (JPL10-6 T2: 1.8E-30,3.0,2.8E-11,0.); x 1.2 in the rate",
     (("2.50E-11", "0.0", "kinf(300),m"), LNFC)),
    (63, "jHNO3+*=", "NO2+OH", "0.", "0.", "photolysis J(HNO3)", ()),
    (64, "HNO3+OH=", "NO3+H2O", "2.40E-14", "-460.", "JPL10-6 T1 NOx k0 + k3M/(1 + k3M/k2)",
     (("2.70E-17", "-2199.", "k2"), ("6.50E-34", "-1335.", "k3 (x [M])"))),
    (65, "RAIN:HNO", "3", "5.", "0.", "rain-out time constant, days", ()),
    (66, "(unused)", "", "0.", "0.", "no reaction", ()),
    (67, "NO+OH=HN", "O2", "7.00E-31", "2.6", "JPL10-6 T2", falloff("3.60E-11", "0.1")),
    (68, "NO2+HO2=", "HNO2+O2", "0.", "0.", "HONO channel negligible, none", ()),
    (69, "jHNO2+*=", "NO+OH", "0.", "0.", "photolysis J(HNO2)", ()),
    (70, "OH+HNO2=", "NO2+H2O", "1.80E-11", "390.", "JPL10-6 T1 NOx", ()),
    (71, "RAIN:HNO", "2", "10.", "0.", "rain-out time constant, days", ()),
    (72, "HO2+NO2=", "HNO4", "2.00E-31", "3.4", "JPL10-6 T2", falloff("2.90E-12", "1.1")),
    (73, "HNO4+M=H", "O2+NO2", "4.762E+26", "10900.",
     "1/Keq x k(72); JPL10-6 T3 Keq 2.1E-27,10900", ()),
    (74, "jHNO4+*=", "NO3+OH", "0.", "0.", "photolysis J(HNO4)", ()),
    (75, "RAIN:HNO", "4", "5.", "0.", "rain-out time constant, days", ()),
    (76, "OH+HNO4=", "NO2+H2O", "1.30E-12", "-380.", "JPL10-6 T1 NOx", ()),
    (77, "jNO3+*=N", "O2+O", "0.", "0.", "photolysis J(NO3->NO2+O)", ()),
    (78, "jNO3+*=N", "O+O2", "0.", "0.", "photolysis J(NO3->NO+O2)", ()),
    (79, "NO+NO3=2", "NO2", "1.50E-11", "-170.", "JPL10-6 T1 NOx", ()),
    (80, "NO2+NO3=", "NO+NO2", "4.50E-14", "1260.", "JPL10-6 T1 NOx", ()),
    (81, "SRC:H2CO", "", "0.", "0.", "source, pptv/day: none", ()),
    (82, "NO2+NO3=", "N2O5", "2.00E-30", "4.4", "JPL10-6 T2", falloff("1.40E-12", "0.7")),
    (83, "N2O5+M=N", "O2+NO3", "3.704E+26", "11000.",
     "1/Keq x k(82); JPL10-6 T3 Keq 2.7E-27,11000", ()),
    (84, "jN2O5+*=", "NO2+NO3", "0.", "0.", "photolysis J(N2O5)", ()),
    (85, ">a:NO2=p", "roducts", "0.", "0.", "gamma: negligible on sulfate, none", ()),
    (86, "jNO+*=N+", "O", "0.", "0.", "photolysis J(NO)", ()),
    (87, "N+O2=NO+", "O", "1.50E-11", "3600.", "JPL10-6 T1 NOx", ()),
    (88, "N+O3=NO+", "O2", "0.", "0.", "upper limit only, none", ()),
    (89, "N+NO=N2+", "O", "2.10E-11", "-100.", "JPL10-6 T1 NOx", ()),
    (90, "N+NO2=N2", "O+O", "2.90E-12", "-220.",
     "JPL10-6 T1 NOx 5.8E-12,-220, N2O+O channel 0.5", ()),
    (91, "[N(4S)]", "", "0.", "0.", "steady-state N(4S) density", ()),
    (92, ">s:HOI=I", "CL/IBR", "0.06", "0.", "gamma on sea salt, fixed in the rate code", ()),
    (93, ">s:IONO2", "=ICL/IBR", "0.01", "0.", "gamma on sea salt, fixed in the rate code", ()),
    (94, "SRC:CH3O", "OH", "0.", "0.", "source, pptv/day: none", ()),
    (95, "OH+C2H6=", "C2H5+H2O", "7.66E-12", "1020.", "JPL10-6 T1 Org", ()),
    (96, "C2H6 1st", "-order", "0.", "0.", "no first-order ethane loss, none", ()),
    (97, "CL+C2H6=", "HCL+C2H5", "7.20E-11", "70.", "JPL10-6 T1 ClOx", ()),
    (98, "(unused)", "", "0.", "0.", "no reaction", ()),
    (99, "(unused)", "", "0.", "0.", "no reaction", ()),
    (100, "OH+HCL=C", "L+H2O", "1.80E-12", "250.", "JPL10-6 T1 ClOx", ()),
    (101, "O+HCL=OH", "+CL", "1.00E-11", "3300.", "JPL10-6 T1 ClOx", ()),
    (102, "HCL+CLON", "O2 (gas)", "0.", "0.", "gas phase negligible, none", ()),
    (103, "CL+HO2=O", "H+CLO", "3.60E-11", "375.", "JPL10-6 T1 ClOx", ()),
    (104, "CL+CH4=H", "CL+CH3O2", "7.30E-12", "1280.", "JPL10-6 T1 ClOx", ()),
    (105, "CL+HNO4=", "HCL+NO2", "0.", "0.", "no evaluated value, none", ()),
    (106, "CL+H2CO=", "HCL+HCO", "8.10E-11", "30.", "JPL10-6 T1 ClOx", ()),
    (107, "CL+H2=HC", "L+H", "3.05E-11", "2270.", "JPL10-6 T1 ClOx", ()),
    (108, "CL+HO2=H", "CL+O2", "1.40E-11", "-270.", "JPL10-6 T1 ClOx", ()),
    (109, "CL+H2O2=", "HCL+HO2", "1.10E-11", "980.", "JPL10-6 T1 ClOx", ()),
    (110, "O1D+CCL4", "=prod.", "2.84E-10", "0.", "JPL10-6 T1 O1D 3.3E-10, quenching .14 left out", ()),
    (111, "O1D+CFCL", "3=prod.", "2.02E-10", "0.", "JPL10-6 T1 O1D 2.3E-10, quenching .12 left out", ()),
    (112, "O1D+CF2C", "L2=prod.", "1.20E-10", "0.", "JPL10-6 T1 O1D 1.4E-10, quenching .14 left out", ()),
    (113, "O1D+HCL=", "OH+CL", "1.365E-10", "0.", "JPL10-6 T1 O1D 1.5E-10, quenching .09 left out", ()),
    (114, "CL+O3=CL", "O+O2", "2.30E-11", "200.", "JPL10-6 T1 ClOx", ()),
    (115, "CLO+O=CL", "+O2", "2.80E-11", "-85.", "JPL10-6 T1 ClOx", ()),
    (116, "CLO+NO=C", "L+NO2", "6.40E-12", "-290.", "JPL10-6 T1 ClOx", ()),
    (117, "jCLO+*=C", "L+O", "0.", "0.", "photolysis J(ClO)", ()),
    (118, "CLO+CLO+", "M=CL2O2", "1.60E-32", "4.5", "JPL10-6 T2", falloff("3.00E-12", "2.0")),
    (119, "CL2O2+M=", "2CLO", "5.814E+26", "8649.",
     "1/Keq x k(118); JPL10-6 T3 Keq 1.72E-27,8649", ()),
    (120, "OH+CLO=H", "CL+O2", "6.00E-13", "-230.", "JPL10-6 T1 ClOx", ()),
    (121, "HO2+CLO=", "HCL+O3", "0.", "0.", "HCl+O3 channel: upper limit only, none", ()),
    (122, "CLO+NO2=", "CLONO2", "1.80E-31", "3.4", "JPL10-6 T2", falloff("1.50E-11", "1.9")),
    (123, "CLONO2+M", "=CLO+NO2", "6.21E+25", "11750.",
     "1/Keq x k(122); Keq = JPL10-6 k0 / Anderson & Fahey 1990 k0(dissoc.), fit 200-310 K, 5%",
     ()),
    (124, "jCLONO2*", "=CLO+NO2", ".4", "0.", "channel fraction, JPL10-6 s4 (1 - 0.6)", ()),
    (125, "jCLONO2*", "=CL+NO3", ".6", "0.", "channel fraction, JPL10-6 s4", ()),
    (126, "O+CLONO2", "=CLO+NO3", "3.60E-12", "840.", "JPL10-6 T1 ClOx", ()),
    (127, "OH+CLONO", "2=HOCL", "1.20E-12", "330.", "JPL10-6 T1 ClOx", ()),
    (128, "HO2+CLO=", "HOCL+O2", "2.60E-12", "-290.", "JPL10-6 T1 ClOx", ()),
    (129, "jHOCL+*=", "OH+CL", "0.", "0.", "photolysis J(HOCl)", ()),
    (130, "OH+HOCL=", "CLO+H2O", "3.00E-12", "500.", "JPL10-6 T1 ClOx", ()),
    (131, "HOx CH4", "chain", "0.", "0.", "budget: odd hydrogen of the CH4 chain", ()),
    (132, "P(HOx)", "", "0.", "0.", "budget: odd-hydrogen production", ()),
    (133, "L(HOx)", "", "0.", "0.", "budget: odd-hydrogen loss", ()),
    (134, "L(Ox):CL", "", "0.", "0.", "budget: odd-oxygen loss by chlorine", ()),
    (135, "P(Ox)", "", "0.", "0.", "budget: odd-oxygen production", ()),
    (136, "L(Ox)", "", "0.", "0.", "budget: odd-oxygen loss", ()),
    (137, "jN2O+*=N", "2+O(1D)", "0.", "0.", "photolysis J(N2O)", ()),
    (138, "L(Ox):BR", "", "0.", "0.", "budget: odd-oxygen loss by bromine", ()),
    (139, "jCF2CL2+", "*=2CL", "0.", "0.", "photolysis J(CFC-12)", ()),
    (140, "jCFCL3+*", "=3CL", "0.", "0.", "photolysis J(CFC-11)", ()),
    (141, "jCCL4+*=", "4CL", "0.", "0.", "photolysis J(CCl4)", ()),
    (142, "jCH3CL+*", "=CH3O2", "0.", "0.", "photolysis J(CH3Cl)", ()),
    (143, "OH+CH3CL", "=CL+H2O", "2.40E-12", "1250.", "JPL10-6 T1 ClOx", ()),
    (144, "jCH3CCL3", "+*=3CL", "0.", "0.", "photolysis J(CH3CCl3)", ()),
    (145, "OH+CH3CC", "L3=prod.", "1.64E-12", "1520.", "JPL10-6 T1 ClOx", ()),
    (146, "jOCS+*=C", "O+S", "0.", "0.", "photolysis J(OCS)", ()),
    (147, "jCH3BR+*", "=CH3O2", "0.", "0.", "photolysis J(CH3Br)", ()),
    (148, "OH+CH3BR", "=BR+H2O", "2.35E-12", "1300.", "JPL10-6 T1 BrOx", ()),
    (149, "O+BRONO2", "=BRO+NO3", "1.90E-11", "-215.", "JPL10-6 T1 BrOx", ()),
    (150, "OH+BRO=H", "O2+BR", "1.70E-11", "-250.", "JPL10-6 T1 BrOx", ()),
    (151, "(unused)", "", "0.", "0.", "no reaction", ()),
    (152, "(unused)", "", "0.", "0.", "no reaction", ()),
    (153, "(unused)", "", "0.", "0.", "no reaction", ()),
    (154, "(unused)", "", "0.", "0.", "no reaction", ()),
    (155, "(unused)", "", "0.", "0.", "no reaction", ()),
    (156, "(unused)", "", "0.", "0.", "no reaction", ()),
    (157, "OH+CH3OO", "H=H2CO", "1.14E-12", "-200.", "JPL10-6 T1 Org 3.8E-12,-200 x 0.3", ()),
    (158, "jCL2O2+*", "=2CL", "0.", "0.", "photolysis J(Cl2O2)", ()),
    (159, "CL+CL+M=", "CL2", "0.", "0.", "negligible, none", ()),
    (160, "jCL2+*=2", "CL", "0.", "0.", "photolysis J(Cl2)", ()),
    (161, "CLO+CLO=", "CL+OCLO", "3.50E-13", "1370.", "JPL10-6 T1 ClOx", ()),
    (162, "jOCLO+*=", "O+CLO", "0.", "0.", "photolysis J(OClO)", ()),
    (163, "NO+OCLO=", "NO2+CLO", "2.50E-12", "600.", "JPL10-6 T1 ClOx", ()),
    (164, "OH+OCLO=", "HOCL+O2", "1.40E-12", "-600.", "JPL10-6 T1 ClOx", ()),
    (165, "CL+OCLO=", "2CLO", "3.40E-11", "-160.", "JPL10-6 T1 ClOx", ()),
    (166, "CL+CLONO", "2=CL2", "6.50E-12", "-135.", "JPL10-6 T1 ClOx", ()),
    (167, "CL+NO3=C", "LO+NO2", "2.40E-11", "0.", "JPL10-6 T1 ClOx", ()),
    (168, "SRC:O3", "", "0.", "0.", "source, ppbv/day: none", ()),
    (169, "d(Ox)/dt", "(vmr/d)", "0.", "0.", "budget: net odd-oxygen change", ()),
    (170, ">a:N2O5=", "2*HNO3--", "0.100", "0.", "gamma 0.1 (JPL10-6 s5), set in the rate code", ()),
    (171, ">a:CLONO", "2=HOCL", "0.", "0.", "gamma from the sulfate parameterisation", ()),
    (172, ">a:CLONO", "2+HCL", "0.", "0.", "gamma from the sulfate parameterisation", ()),
    (173, ">a:N2O5+", "HCL", "1.0E-04", "0.", "gamma 1E-4 (cold, dry), set in the rate code", ()),
    (174, ">a:HOCL+", "HCL", "0.", "0.", "gamma from the sulfate parameterisation", ()),
    (175, ">a:HOBR+", "HCL", "0.", "0.", "gamma from the sulfate parameterisation", ()),
    (176, ">a:HOBR+", "HBR", "0.", "0.", "held at 0 in the rate code", ()),
    (177, ">a:BRONO", "2=HOBR", "0.8", "0.", "gamma .75/.8 (JPL10-6 s5), set in the rate code", ()),
    (178, "SRC:NO", "", "0.", "0.", "source, pptv/day: none", ()),
    (179, "SRC:NO2", "", "0.", "0.", "source, pptv/day: none", ()),
    (180, "jF113+*", "(freq)", "0.", "0.", "photolysis frequency J(CFC-113)", ()),
    (181, "O1D+F113", "(freq)", "1.50E-10", "0.", "JPL10-6 T1 O1D 2.0E-10, quenching .25 left out", ()),
    (182, "jF114+*", "(freq)", "0.", "0.", "photolysis frequency J(CFC-114)", ()),
    (183, "O1D+F114", "(freq)", "9.75E-11", "0.", "JPL10-6 T1 O1D 1.3E-10, quenching .25 left out", ()),
    (184, "jF115+*", "(freq)", "0.", "0.", "photolysis frequency J(CFC-115)", ()),
    (185, "O1D+F115", "(freq)", "1.50E-11", "0.", "JPL10-6 T1 O1D 5.0E-11, quenching .70 left out", ()),
    (186, "jH1211+*", "(freq)", "0.", "0.", "photolysis frequency J(H-1211)", ()),
    (187, "jH1301+*", "(freq)", "0.", "0.", "photolysis frequency J(H-1301)", ()),
    (188, "jH2402+*", "(freq)", "0.", "0.", "photolysis frequency J(H-2402)", ()),
    (189, "jHC22+*", "(freq)", "0.", "0.", "photolysis frequency J(HCFC-22)", ()),
    (190, "O1D+HC22", "(freq)", "7.20E-11", "0.", "JPL10-6 T1 O1D 1.0E-10, quenching .28 left out", ()),
    (191, "jHC123+*", "(freq)", "0.", "0.", "photolysis frequency J(HCFC-123)", ()),
    (192, "jHC141b*", "(freq)", "0.", "0.", "photolysis frequency J(HCFC-141b)", ()),
    (193, "OH+HC22", "(freq)", "1.05E-12", "1600.", "JPL10-6 T1 ClOx", ()),
    (194, "OH+HC123", "(freq)", "6.30E-13", "850.", "JPL10-6 T1 ClOx", ()),
    (195, "OH+HC141", "(freq)", "1.25E-12", "1600.", "JPL10-6 T1 ClOx", ()),
    (196, "O1D+H121", "1 (freq)", "9.60E-11", "0.", "JPL10-6 T1 O1D 1.5E-10, quenching .36 left out", ()),
    (197, "O1D+H130", "1 (freq)", "4.10E-11", "0.", "JPL10-6 T1 O1D 1.0E-10, quenching .59 left out", ()),
    (198, "O1D+H240", "2 (freq)", "1.20E-10", "0.", "JPL10-6 T1 O1D 1.6E-10, quenching .25 left out", ()),
    (199, "CLO+CLO=", "2CL+O2", "3.00E-11", "2450.", "JPL10-6 T1 ClOx, via Cl+ClOO", ()),
    (200, "CLO+CLO=", "CL2+O2", "1.00E-12", "1590.", "JPL10-6 T1 ClOx", ()),
    (201, "OH+HBR=B", "R+H2O", "5.50E-12", "-200.", "JPL10-6 T1 BrOx", ()),
    (202, "O+HBR=OH", "+BR", "5.80E-12", "1500.", "JPL10-6 T1 BrOx", ()),
    (203, "(unused)", "", "0.", "0.", "no reaction", ()),
    (204, "HO2+BR=H", "BR+O2", "4.80E-12", "310.", "JPL10-6 T1 BrOx", ()),
    (205, "BR+O3=BR", "O+O2", "1.60E-11", "780.", "JPL10-6 T1 BrOx", ()),
    (206, "BRO+O=BR", "+O2", "1.90E-11", "-230.", "JPL10-6 T1 BrOx", ()),
    (207, "BRO+NO=B", "R+NO2", "8.80E-12", "-260.", "JPL10-6 T1 BrOx", ()),
    (208, "BRO+O3=B", "R+2O2", "1.00E-12", "3200.", "JPL10-6 T1 BrOx (from upper limits)", ()),
    (209, "BRO+BRO=", "2BR+O2", "2.40E-12", "-40.", "JPL10-6 T1 BrOx, 2Br channel",
     (("2.80E-14", "-860.", "Br2+O2 channel (Br2 photolysed), JPL10-6"),)),
    (210, "jBRO+*=B", "R+O", "0.", "0.", "photolysis J(BrO)", ()),
    (211, "HO2+BRO=", "HOBR+O2", "4.50E-12", "-460.", "JPL10-6 T1 BrOx", ()),
    (212, "jHOBR+*=", "OH+BR", "0.", "0.", "photolysis J(HOBr)", ()),
    (213, "OH+HOBR=", "BRO+H2O", "5.00E-13", "0.", "no JPL10-6 value; Kukui et al. 1996 estimate", ()),
    (214, "BRO+NO2=", "BRONO2", "5.20E-31", "3.2", "JPL10-6 T2", falloff("6.90E-12", "2.9")),
    (215, "jBRNO3+*", "=BRO+NO2", ".15", "0.", "channel fraction, JPL10-6 s4", ()),
    (216, "jBRNO3+*", "=BR+NO3", ".85", "0.", "channel fraction, JPL10-6 s4", ()),
    (217, "BRO+CLO=", "BRCL+O2", "4.10E-13", "-290.", "JPL10-6 T1 BrOx", ()),
    (218, "BR+H2CO=", "HBR+HCO", "1.70E-11", "800.", "JPL10-6 T1 BrOx", ()),
    (219, "BRO+CLO=", "BR+OCLO", "9.50E-13", "-550.", "JPL10-6 T1 BrOx", ()),
    (220, "jBRCL=k*", "jCL2", "4.0", "0.",
     "J(BrCl)/J(Cl2) from JPL10-6 s4 spectra, 3.9-4.4 under strat. O3 columns", ()),
    (221, "BRO+CLO=", "BR+CL+O2", "2.30E-12", "-260.", "JPL10-6 T1 BrOx, via Br+ClOO", ()),
    (222, "I+O3=IO+", "O2", "2.30E-11", "870.", "JPL10-6 T1 IOx", ()),
    (223, "O+IO=I+O", "2", "1.40E-10", "0.", "IUPAC 2007 IOx", ()),
    (224, "IO+NO=I+", "NO2", "9.10E-12", "-240.", "JPL10-6 T1 IOx", ()),
    (225, "IO+HO2=H", "OI+O2", "1.30E-11", "-570.", "JPL10-6 T1 IOx", ()),
    (226, "IO+NO2=I", "ONO2", "7.50E-31", "3.5", "JPL10-6 T2", falloff("7.60E-12", "1.5")),
    (227, "I+HO2=HI", "+O2", "1.50E-11", "1090.", "JPL10-6 T1 IOx", ()),
    (228, "OH+HI=I+", "H2O", "3.00E-11", "0.", "JPL10-6 T1 IOx", ()),
    (229, "IO+CLO=I", "+OCLO", "2.81E-12", "-280.", "JPL10-6 T1 IOx 5.1E-12,-280 x .55 (IUPAC 2007 yield)", ()),
    (230, "IO+BRO=B", "R+I+O2", "3.00E-12", "-510.", "JPL10-6 T1 IOx 1.5E-11,-510 x .2", ()),
    (231, "jIO+*=I+", "O", "0.", "0.", "photolysis J(IO)", ()),
    (232, "jHOI+*=I", "+OH", "0.", "0.", "photolysis J(HOI)", ()),
    (233, "jIONO2+*", "=I+NO3", "0.", "0.", "photolysis J(IONO2)", ()),
    (234, "(unused)", "", "0.", "0.", "no reaction", ()),
    (235, "IO+IO=I+", "OIO", "2.13E-11", "-180.", "IUPAC 2007 OIO channel; pressure fit in the rate code", ()),
    (236, "(unused)", "", "0.", "0.", "no reaction", ()),
    (237, "IO+IO+M=", "I2O2", "3.27E-11", "-180.", "IUPAC 2007 I2O2 channel; pressure fit in the rate code", ()),
    (238, "OIO+NO=I", "O+NO2", "1.10E-12", "-542.", "IUPAC 2007 IOx", ()),
    (239, "(unused)", "", "0.", "0.", "no reaction", ()),
    (240, "IO+OIO=I", "2O3", "0.", "0.", "pressure and temperature fit in the rate code", ()),
    (241, "OIO+OIO=", "I2O4", "0.", "0.", "pressure and temperature fit in the rate code", ()),
    (242, "OH+I2=HO", "I+I", "1.80E-10", "0.", "JPL10-6 T1 IOx", ()),
    (243, "(unused)", "", "0.", "0.", "no reaction", ()),
    (244, "jOIO+*=I", "+O2", "0.", "0.", "photolysis J(OIO)", ()),
    (245, "jI2+*=2I", "", "0.", "0.", "photolysis J(I2)", ()),
    (246, "jI2O2+*=", "I+OIO", "0.", "0.", "photolysis J(I2O2)", ()),
    (247, "jI2O3+*=", "IO+OIO", "0.", "0.", "photolysis J(I2O3)", ()),
    (248, "jI2O4+*=", "2OIO", "0.", "0.", "photolysis J(I2O4)", ()),
    (249, "(unused)", "", "0.", "0.", "no reaction", ()),
    (250, "(unused)", "", "0.", "0.", "no reaction", ()),
    (251, "IO+O3=OI", "O+O2", "0.", "0.", "upper limit only (IUPAC 2007), none", ()),
    (252, "OH+IO=HO", "2+I", "1.00E-10", "0.", "Bosch et al. 2003", ()),
    (253, "O+I2=IO+", "I", "1.40E-10", "0.", "JPL10-6 T1 IOx", ()),
    (254, "I+NO3=IO", "+NO2", "1.00E-10", "0.", "Dillon et al. 2008", ()),
    (255, "IO+NO3=O", "IO+NO2", "9.00E-12", "0.", "Dillon et al. 2008", ()),
    (256, "I2+NO3=I", "+IONO2", "1.50E-12", "0.", "IUPAC 2007 IOx", ()),
    (257, "I+IONO2=", "I2+NO3", "9.10E-11", "146.", "Kaltsoyannis & Plane 2008", ()),
    (258, "OH+HOI=I", "O+H2O", "5.00E-12", "0.", "Riffault et al. 2005", ()),
    (259, "NO3+HI=H", "NO3+I", "1.30E-12", "1830.", "Lancar et al. 1991", ()),
    (260, "I2O2=I+O", "IO", "0.", "0.", "pressure and temperature fit in the rate code", ()),
    (261, "I2O2=2IO", "", "0.", "0.", "pressure and temperature fit in the rate code", ()),
    (262, "I2O4=2OI", "O", "0.", "0.", "pressure and temperature fit in the rate code", ()),
    (263, "IO+CLO=C", "L+I", "2.30E-12", "-280.",
     "JPL10-6 T1 IOx 5.1E-12,-280 x .45 (I+Cl+O2 .25, ICl+O2 .20)", ()),
    (264, "IO+BRO=B", "R+OIO", "1.20E-11", "-510.", "JPL10-6 T1 IOx 1.5E-11,-510 x .8", ()),
]


def e_field_value(text):
    """The value an E field of the deck reads as (blank: 0.0); raises on a bad field."""
    text = text.strip()
    if not text:
        return 0.0
    if "e" not in text.lower():
        for i in range(len(text) - 1):
            if text[i + 1] in "+-" and (text[i].isdigit() or text[i] == "."):
                text = text[:i + 1] + "e" + text[i + 1:]
                break
    return float(text)


def field(text):
    if len(text) > 10:
        raise ValueError(f"coefficient {text!r} is wider than 10 columns")
    e_field_value(text)
    return text.rjust(10)


def line(label, count, number, first, second, text, note):
    """One deck line; trailing blanks are dropped."""
    head = label + (str(count) if count else " ") + " " + f"{number:3d}"
    body = field(first) + field(second) + " " * 5 + text
    if note:
        body = body.ljust(41) + " " + note  # comment columns from 52
    return (head + body).rstrip()


def deck_lines():
    numbers = [r[0] for r in REACTIONS]
    if numbers != list(range(1, N_ALL + 1)):
        raise ValueError("reactions must be numbered 1 to 264 in order")
    lines = [TITLE, f"RATES-----{N_BASE:5d}{N_ALL:5d}"]
    for number, half1, half2, first, second, note, conts in REACTIONS:
        if len(half1) > 8 or len(half2) > 8:
            raise ValueError(f"reaction {number}: label half longer than 8 characters")
        labels = (half1.ljust(8) + half2) if (half1 or half2) else ""
        lines.append(line("RATE/", len(conts), number, first, second, labels, note))
        for c_first, c_second, c_note in conts:
            lines.append(line("     ", 0, number, c_first, c_second, c_note, ""))
    return lines


def deck_text():
    return "".join(l + "\n" for l in deck_lines())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_reference_argument(ap, used=False)
    ap.add_argument("--check", action="store_true", help="compare with the deck on disk, write nothing")
    args = ap.parse_args()
    text = deck_text().encode("ascii")
    old = DECK.read_bytes() if DECK.exists() else None
    if args.check:
        if old != text:
            print(f"{DECK} differs from the table in {Path(__file__).name}", file=sys.stderr)
            return EXIT_OUT_OF_DATE
        return 0
    if old != text:
        DECK.write_bytes(text)
        print(f"wrote {DECK} ({len(text.splitlines())} lines)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
