# Decks that cannot carry a run, read through a data directory: each is a
# ValueError that names the deck and what is wrong with it, never a run that
# succeeds on zeros nor a PanicException.
import os
import pathlib
import re
import shutil
import warnings

import numpy as np
import pytest

import quarvo

DECKS = pathlib.Path(__file__).resolve().parents[2] / "quarvo-core" / "decks"


def edited(name, old, new):
    text = (DECKS / name).read_text()
    assert old in text
    return text.replace(old, new, 1)


def first_lines(name, count):
    return "".join((DECKS / name).read_text().splitlines(keepends=True)[:count])


# (deck, its text or None to leave it out or a kind of file from MAKE_FILE, the run, the message as a regular
# expression)
CASES = [
    ("fort10_vok06.x", edited("fort10_vok06.x", "   77    1   77", "   78    1   77"), "diurn",
     r"^fort10_vok06\.x: line 2, header NW--QQQQQQ: bin count 78 is outside 0 to 77, the size of the tables$"),
    ("fort10_vok06.x", edited("fort10_vok06.x", "   15    6", "   -1    6"), "ctm",
     r"^fort10_vok06\.x: line 2, header NW--QQQQQQ: SR bin count -1 is outside 0 to 15, the size of the tables$"),
    ("fort11_jpl09.x", "", "diurn",
     r"^fort11_jpl09\.x holds no rate records: it ends before its count record$"),
    ("fort11_jpl09.x", first_lines("fort11_jpl09.x", 2), "ctm",
     r"^fort11_jpl09\.x holds no rate records after its count record$"),
    ("fort11_jpl09.x", first_lines("fort11_jpl09.x", 40), "diurn",
     r"^fort11_jpl09\.x ends before the record of reaction 38$"),
    ("fort01.x", edited("fort01.x", "OIO     36", "HOCL    22").replace("CH3OO   26", "I2O4    40", 1), "diurn",
     r"^fort01\.x: the RADICALS list gives species ch3o2 no Newton slot$"),
    ("fort13.x", edited("fort13.x", "    230.87", "  10000.00"), "diurn",
     r"^fort13\.x: profile 'P:US STD': temperature 5 is 10000, not a temperature within 100 to 400 K$"),
    ("fort05.x", None, "ctm",
     r"^fort05\.x is not in the data directory .*: a CTM run needs its NOy climatology$"),
    ("fort51.x", "", "ctm",
     r"^fort51\.x read from .*fort51\.x ends after 0 of its 216 blocks, before the block of month 3, latitude 55 "
     r"that the run needs$"),
    ("fort05.x", "x" * 90 + "\n" + ("#" * 90 + "\n") * 900, "ctm",
     r"^fort05\.x read from .*fort05\.x: month 3, latitude 55: NOy of level 1 is 0, not a mixing ratio above 0 and "
     r"below 1 \(1000000000 ppbv\)$"),
    # Cut after its 40 implicit species: the note of the deck's gaps names the long-lived fields it lacks.
    ("fort02.x", first_lines("fort02.x", 241), "diurn",
     r"^RAFDAY: invalid daily orbit \(box 1\): the family NOy is not held: its members sum to 4\.345e9 cm\^-3, "
     r"its total \(noy 0\.000e0 times air 6\.038e17 cm\^-3\) is 0\.000e0 cm\^-3 \(the initial conditions, "
     r"fort02\.x, end after 40 of their 59 blocks, without those of o3, n2o, noy and 16 more; leave 25 of the 25 "
     r"boxes without some species \(box 1 without brcl\)\)$"),
    ("fort03_LLM.x", "dir", "ctm", r"^fort03_LLM\.x read from .*fort03_LLM\.x: Is a directory$"),
    ("fort03_LLM.x", "fifo", "ctm", r"^fort03_LLM\.x read from .*fort03_LLM\.x: a named pipe, not a regular file$"),
    # Control-deck values that would run to wrong results or blame another deck.
    ("fort01.x", edited("fort01.x", "0.30 0.45 0.60", "0.30 0.25 0.60"), "diurn",
     r"^fort01\.x: DAY INTVAL: value 3 is 0\.25, not above the value 0\.3 before it$"),
    ("fort01.x", edited("fort01.x", "0.10 0.30 0.50", "0.10 0.05 0.50"), "ctm",
     r"^fort01\.x: NIT INTVAL: value 3 is 0\.05, not above the value 0\.1 before it$"),
    ("fort01.x", edited("fort01.x", "0.78084  0.20948", "0.00000  0.00000"), "ctm",
     r"^fort01\.x: N2/O2/CO2H: the sum of the N2 and O2 fractions is 0, not above 0 and at most 1$"),
    ("fort01.x", edited("fort01.x", "0.20948", "-0.2094"), "diurn",
     r"^fort01\.x: N2/O2/CO2H: the O2 fraction is -0\.2094, not a fraction within 0 to 1$"),
    ("fort01.x", edited("fort01.x", "   0.000     -1.0", "   1.E30     -1.0"), "diurn",
     r"^fort01\.x: AERSOL----: the aerosol column \(value 5\) is 1000000000000000000000000000000, not an optical "
     r"depth from 0 to 100$"),
    ("fort01.x", edited("fort01.x", "DAY INTVAL 0.15", "DAY INTVAL 0.00"), "diurn",
     r"^fort01\.x: DAY INTVAL: value 1 is 0, below 1e-5, which ends the list before its first day point: the time "
     r"grid would have no point between noon and the night$"),
    ("fort01.x", edited("fort01.x", "   86400.  ", "     100.  "), "ctm",
     r"^fort01\.x: LAT/DEC/FL: the day length is 100, shorter than twice the 6481 s after noon where DAY INTVAL "
     r"value 1 \(0\.15\) puts the first day point when the sun never sets: the time grid would have no point "
     r"between noon and the night$"),
    ("fort01.x", edited("fort01.x", "  1.0E-10", "  1.0E+30"), "diurn",
     r"^fort01\.x: RALERR----: the Newton residual tolerance \(value 3\) is 10{30}, not below 1: it would take any "
     r"chemistry step as solved$"),
    ("fort01.x", edited("fort01.x", "RALERR----      0.1", "RALERR----      1.0"), "diurn",
     r"^fort01\.x: RALERR----: the lower step clamp \(value 1\) is 1, not above 0 and below 1$"),
    # Clamps that leave a Newton step no room used to fail every box with the
    # bare solver message; a one-value DAY list of 1.00 blamed the day length.
    ("fort01.x", edited("fort01.x", "RALERR----      0.1", "RALERR----  0.999999"), "diurn",
     r"^fort01\.x: RALERR----: the lower step clamp \(value 1\) is 0\.999999, above 0\.3162: the six clamped Newton "
     r"iterations of a chemistry step must be able to lower a density a thousandfold, as the fast species fall at "
     r"sunset \(the built-in value is 0\.1\)$"),
    ("fort01.x", edited("fort01.x", "  1.0E+04  1.0E-10", " 1.000001  1.0E-10"), "ctm",
     r"^fort01\.x: RALERR----: the upper step clamp \(value 2\) is 1\.000001, below 10: the six clamped Newton "
     r"iterations of a chemistry step must be able to raise a density a millionfold, as the fast species rise at "
     r"sunrise \(the built-in value is 1\.0E\+04\)$"),
    # A correction tolerance the solver cannot meet failed most boxes with the bare solver message.
    ("fort01.x", edited("fort01.x", "  1.0E-06", "  1.0E-16"), "diurn",
     r"^fort01\.x: RALERR----: the Newton correction tolerance \(value 5\) is 1e-16, below 2\.220446049250313e-16, "
     r"the relative rounding of a density: relative Newton corrections below it cannot be resolved, so the chemistry "
     r"steps would fail to converge \(the built-in value is 1\.0E-06\)$"),
    ("fort01.x", edited("fort01.x", "DAY INTVAL 0.15 0.30 0.45 0.60 0.70 0.80 0.88 0.92 0.96 0.98 1.00 1.02 1.05",
                        "DAY INTVAL 1.00"), "diurn",
     r"^fort01\.x: DAY INTVAL: value 1 is 1, not below 1: a first fraction of 1 or more of the half daylight puts "
     r"the first day point at sunset or later, and where the sun never sets 43200\.004 s after noon, past half the "
     r"day \(43200 s\): the time grid would have no point between noon and the night$"),
    # Species-list counts that do not match the lines listed shifted what follows: RADICALS366 read as 36 left four
    # lines as path records and every DIURN run raised PanicException.
    ("fort01.x", edited("fort01.x", "RADICALS40", "RADICALS366"), "diurn",
     r"^fort01\.x: RADICALS \(line 50\): the header counts 36 species lines in columns 9-10, but the list goes on: "
     r"line 87 \('I2      37 1000'\) names species 37 \(i2\) too, and the list holds 40 lines; the lines past the "
     r"count would be read as path records$"),
    # A count far too small failed with the bare species checksum.
    ("fort01.x", edited("fort01.x", "RADICALS40", "RADICALS20"), "ctm",
     r"^fort01\.x: RADICALS \(line 50\): the header counts 20 species lines in columns 9-10, but the list goes on: "
     r"line 71 \('CL      17 1000'\) names species 17 \(cl\) too, and the list holds 40 lines; the lines past the "
     r"count would be read as path records; the lines read as the list fail the species checksum: CHECKSUM ERROR ON "
     r"SPECIES \(jxsum=-51\)$"),
    ("fort01.x", edited("fort01.x", "    1   25   40   19   59   40", "    1   25   40   18   59   40"), "ctm",
     r"^fort01\.x: L-LIVED \(line 30\): NFVAL, 18 on the NDAY/NBOX- record \(line 11\), counts the lines of the "
     r"list, but the list goes on: line 49 \('I-y     19    0    0'\) is its entry 19, where the RADICALS header "
     r"should stand$"),
    # A scale height far below the built-in 6.3 km gave wrong and, at 1e-20 cm, negative J-values.
    ("fort01.x", edited("fort01.x", "    6.3E5", "   1.0E-5"), "diurn",
     r"^fort01\.x: N2/O2/CO2H: the scale height \(value 4\) is 1e-5 cm, below 1 cm: the radiative transfer takes the "
     r"air above the top level as one layer this many centimetres thick, which it cannot resolve beside the levels "
     r"below it, kilometres apart: the photolysis rates would come out wrong, and below 1e-6 cm negative \(the "
     r"built-in value is 6\.3E5, 6\.3 km\)$"),
    # A scale height far above any air's (some 6 km) darkened the levels below it silently, in CTM runs too (J(O3)
    # at level 30 44 to 50 % low at 1e9 cm), and at 1e300 cm gave a NaN J-value blamed on the spectral deck.
    ("fort01.x", edited("fort01.x", "    6.3E5", "   1.0E20"), "ctm",
     r"^fort01\.x: N2/O2/CO2H: the scale height \(value 4\) is 1e20 cm, above 1e7 cm \(100 km\): no air has a scale "
     r"height near it \(the fort13\.x atmospheres have 5\.3 to 7\.0 km at their top, air at 400 K 11\.7 km\), and "
     r"the radiative transfer, which takes the air above the top level as one layer this thick, would darken the "
     r"levels below it \(the built-in value is 6\.3E5, 6\.3 km\)$"),
    # Model decks that cannot be opened give the system's reason.
    ("fort01.x", "fifo", "diurn", r"^cannot open .*/fort01\.x: a named pipe, not a regular file$"),
    ("fort01.x", "loop", "diurn", r"^cannot open .*/fort01\.x: Too many levels of symbolic links$"),
    ("fort01.x", "dangling", "ctm", r"^cannot open .*/fort01\.x: No such file or directory$"),
    ("fort13.x", "dir", "diurn", r"^cannot open .*/fort13\.x: Is a directory$"),
]

# The files that are not a deck's text.
MAKE_FILE = {
    "dir": lambda path: path.mkdir(),
    "fifo": lambda path: os.mkfifo(path),
    "loop": lambda path: path.symlink_to(path),
    "dangling": lambda path: path.symlink_to(path.parent / "gone"),
}


@pytest.mark.parametrize("deck, text, run, message", CASES)
def test_a_deck_that_cannot_carry_the_run_is_a_value_error_naming_it(tmp_path, deck, text, run, message):
    for path in DECKS.iterdir():
        if path.name != deck:
            shutil.copy(path, tmp_path / path.name)
    if text in MAKE_FILE:
        MAKE_FILE[text](tmp_path / deck)
    elif text is not None:
        (tmp_path / deck).write_text(text)
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    cfg = quarvo.DiurnConfig() if run == "diurn" else quarvo.CtmConfig(integration_days=1)
    with pytest.raises(ValueError, match=message):
        model.run_diurn(cfg) if run == "diurn" else model.run_ctm(cfg)


# A Latin-1 micro sign (byte 0xB5, not UTF-8) at the end of a line of each deck a run reads, mostly after the
# line's own comment: the error names the deck once, the line and the column. (deck, 1-based line, run, the
# message before the line's number as a regular expression)
NOT_UTF8 = [
    ("fort01.x", 10, "diurn", r"fort01\.x"),
    # The first path record: path mode refuses it when it reaches it.
    ("fort01.x", 91, "diurn", r"fort01\.x"),
    ("fort10_vok06.x", 3, "diurn", r"fort10_vok06\.x"),
    ("fort11_jpl09.x", 3, "ctm", r"fort11_jpl09\.x"),
    ("fort13.x", 1, "diurn", r"fort13\.x"),
    ("fort14.x", 1, "ctm", r"fort14\.x"),
    ("J_H2O_SZA0.dat", 2, "diurn", r"J_H2O_SZA0\.dat"),
    # Without its initial conditions every box fails, naming the deck.
    ("fort02.x", 1, "diurn",
     r"RAFDAY: invalid daily orbit \(box 1\): \d+ time steps failed to converge in the chemistry solver, the last "
     r"on iono2 \(the initial conditions were not read: fort02\.x"),
    ("fort03_LLM.x", 1, "ctm", r"fort03_LLM\.x read from /\S+/fort03_LLM\.x"),
    ("fort05.x", 2, "ctm", r"fort05\.x read from /\S+/fort05\.x"),
    ("fort51.x", 2, "ctm", r"fort51\.x read from /\S+/fort51\.x"),
]


@pytest.mark.parametrize("deck, line, run, named", NOT_UTF8)
def test_a_deck_that_is_not_utf8_is_a_value_error_naming_its_line(tmp_path, deck, line, run, named):
    for path in DECKS.iterdir():
        shutil.copy(path, tmp_path / path.name)
    lines = (DECKS / deck).read_bytes().split(b"\n")
    column = len(lines[line - 1]) + 2
    lines[line - 1] += b" \xb5"
    (tmp_path / deck).write_bytes(b"\n".join(lines))
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    message = rf"^{named}: line {line} is not valid UTF-8 text \(byte 0xB5 in column {column}\)"
    if deck == "fort02.x":
        message += r"\)"
    with pytest.raises(ValueError, match=message + "$"):
        model.run_diurn(quarvo.DiurnConfig()) if run == "diurn" else model.run_ctm(quarvo.CtmConfig(integration_days=1))


def data_dir(tmp_path, **edits):
    """The built-in decks in tmp_path, each deck named in `edits` (with its dots as underscores) passed through its
    function of the deck's lines."""
    for path in DECKS.iterdir():
        lines = path.read_text().splitlines(keepends=True)
        edit = edits.get(path.name.replace(".", "_"))
        (tmp_path / path.name).write_text("".join(edit(lines) if edit else lines))
    return quarvo.QuarvoModel.from_data_dir(tmp_path)


def replaced(old, new):
    def edit(lines):
        text = "".join(lines)
        assert old in text, old
        return text.replace(old, new, 1).splitlines(keepends=True)
    return edit


def radicals_of(count):
    """The built-in RADICALS list cut to its first `count` lines (species 1 to `count`), the header saying so."""
    def edit(lines):
        at = next(i for i, line in enumerate(lines) if line.startswith("RADICALS40"))
        return lines[:at] + [f"RADICALS{count}" + lines[at][10:]] + lines[at + 1:at + 1 + count] + lines[at + 41:]
    return edit


def quiet(run):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return run()


# A control deck whose RADICALS list leaves iodine species out of the Newton system (explicit, or not listed) ran
# into a PanicException, or was refused as a fort02.x iodx, even without iodine. Without iodine such a run now goes
# without the iodine species, as with a custom atmosphere: bit for bit the run of a list without them.
IODINE_DECKS = {
    "i explicit (0001)": replaced("I       31 1000", "I       31 0001"),
    "i explicit (0000)": replaced("I       31 1000", "I       31 0000"),
    "30 species": radicals_of(30),
    "35 species": radicals_of(35),
}


@pytest.mark.parametrize("deck", IODINE_DECKS)
def test_without_iodine_a_deck_that_leaves_iodine_species_out_runs_without_them(tmp_path, deck):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(25)])
    (tmp_path / "edited").mkdir()
    (tmp_path / "without").mkdir()
    edited_run = quiet(lambda: data_dir(tmp_path / "edited", fort01_x=IODINE_DECKS[deck]).run_diurn(cfg))
    without = quiet(lambda: data_dir(tmp_path / "without", fort01_x=radicals_of(30)).run_diurn(cfg))
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert np.array_equal(edited_run.species_grid(name), without.species_grid(name)), name
    assert edited_run.boxes[0].long_lived.to_dict() == without.boxes[0].long_lived.to_dict()
    assert edited_run.boxes[0].implicit.i == 0.0


# With iodine every run kind solves for all ten iodine species: a deck that leaves one out is refused naming its
# RADICALS line. A list without any iodine species ran DIURN without iodine chemistry, its iodine species held at
# their start all day, and CTM runs never checked the list (explicit I: I = 545 cm-3, 2.46e3 with the built-in list).
IODINE_WHY = (r"with iodine=True the run solves for all ten iodine species \(i to i2o4\), the members of the Iy family, "
              r"whose total the family rescaling holds with the members it solves for; ")
IODINE_REFUSED = {
    "i explicit (0001)": r"^fort01\.x: RADICALS \(line 81\): i \(species 31\) is explicit, outside the Newton system "
                         r"\(its ISED code has implicit and slow digits of 0\): " + IODINE_WHY +
                         r"give it the ISED code 1000 of the built-in deck, or run with iodine=False$",
    "35 species": r"^fort01\.x: RADICALS \(line 50\): no line of the list names oio \(species 36\): " + IODINE_WHY +
                  r"name it with the ISED code 1000 of the built-in deck, or run with iodine=False$",
    "30 species": r"^fort01\.x: RADICALS \(line 50\): no line of the list names i \(species 31\): " + IODINE_WHY +
                  r"name it with the ISED code 1000 of the built-in deck, or run with iodine=False$",
}
IODINE_ON = quarvo.DiurnConfig(iodine=True, boxes=[quarvo.DiurnBoxSpec(25)])
# (the run, whether the control deck gets a path record)
IODINE_RUNS = {
    "diurn": (lambda m: m.run_diurn(IODINE_ON), False),
    "no2-constrained": (lambda m: m.run_diurn_no2_constrained(
        quarvo.No2ConstrainedDiurnConfig(IODINE_ON, [1e9], 1200)), False),
    "path mode": (lambda m: m.run_diurn(IODINE_ON), True),
    "ctm": (lambda m: m.run_ctm(quarvo.CtmConfig(iodine=True, integration_days=1, boxes=[quarvo.CtmBoxSpec(25)])),
            False),
}


@pytest.mark.parametrize("kind", IODINE_RUNS)
@pytest.mark.parametrize("deck", IODINE_REFUSED)
def test_with_iodine_a_deck_that_leaves_iodine_species_out_is_refused_naming_its_line(tmp_path, deck, kind):
    run, with_path = IODINE_RUNS[kind]
    edit = IODINE_DECKS[deck]
    model = data_dir(tmp_path, fort01_x=(lambda lines: path_record(1)(edit(lines))) if with_path else edit)
    with pytest.raises(ValueError, match=IODINE_REFUSED[deck]):
        run(model)


def with_field(block, box, text):
    """fort02.x with the field of deck box `box` (from 1: box k sits at level 31 - k) in `block` replaced."""
    def edit(lines):
        at = lines.index(f"{block:<10}\n") + 1 + (box - 1) // 6
        column = (box - 1) % 6 * 13
        lines[at] = lines[at][:column] + f"{text:>13}" + lines[at][column + 13:]
        return lines
    return edit


# fort02.x's ozone of each box is held to the floor at the box's own level whatever gaps the deck holds elsewhere
# (a gap anywhere skipped the floor for every box): the deck box at level 20 holds 1e-13, its run's box is refused.
@pytest.mark.parametrize("gap", [None, ("I2O4", 16), ("O3", 1)], ids=["no gap", "gap in I2O4", "gap in box 1's O3"])
@pytest.mark.parametrize("levels, box", [([20], 1), ([19, 20], 2), ([20, 6], 1)])
def test_a_fort02_ozone_below_the_floor_is_refused_whatever_gaps_the_deck_holds(tmp_path, gap, levels, box):
    edits = [with_field("O3", 11, "1.000000E-13")] + ([with_field(*gap, "abc")] if gap else [])
    model = data_dir(tmp_path, fort02_x=lambda lines: edits[-1](edits[0](lines)))
    note = r" \(the initial conditions, fort02\.x, hold fields that are not numbers.*\)" if gap else ""
    with pytest.raises(ValueError, match=rf"^fort02\.x gives box {box} an ozone of [0-9.e]+ cm\^-3 \(block 11\), a "
                                         rf"mixing ratio of 9\.533e-14{note}: without evolve_ozone a box's ozone "
                                         r"stays as given through the day, and it must be at least 1e-11"):
        model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in levels]))
    # The box of level 19 takes the deck's own ozone there; a gap is warned of.
    at_19 = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(19)])
    if gap is None:
        quiet(lambda: model.run_diurn(at_19))
    else:
        with pytest.warns(RuntimeWarning, match="^DIURN ran from incomplete initial conditions"):
            model.run_diurn(at_19)


# A family carried by the L-LIVED list (NFLO 1) moves on by its net production with no floor: a CTM or path-mode box
# whose family goes below zero warns, naming the family's line and its NFLO. DIURN boxes hold their families.
NOY_CARRIED = replaced("NO-y     3    0", "NO-y     3    1")


def path_record(days):
    return lambda lines: replaced("..        ..", f"  P:US STD  P:US STD{days:5}\n..        ..")(lines)


CARRIED_CAUSE = (" noy is a carried family: its line in the control deck's L-LIVED list (NO-y) sets NFLO to 1, so it is "
                 "advanced outside the chemistry solver by its mean net production over each day, which took it below "
                 "zero. The box's values are not reliable.")


@pytest.mark.parametrize("run, warning", [
    (lambda m: m.run_ctm(quarvo.CtmConfig(latitude_deg=0, julian_day=120, integration_days=30,
                                          boxes=[quarvo.CtmBoxSpec(38)])),
     "CTM integration of box 1 at level 38 (74.029 km): noy has a mixing ratio of -4.186e-8 at the end of the "
     "integration." + CARRIED_CAUSE),
    (lambda m: m.run_diurn(quarvo.DiurnConfig(latitude_deg=0, julian_day=120, boxes=[quarvo.DiurnBoxSpec(38)])),
     "Path mode integration of box 1 at level 38 (74.065 km): noy has a mixing ratio of -2.226e-8 at the end of the "
     "integration." + CARRIED_CAUSE),
], ids=["ctm", "path mode"])
def test_a_carried_family_below_zero_is_warned_naming_its_line(tmp_path, run, warning):
    model = data_dir(tmp_path, fort01_x=lambda lines: path_record(30)(NOY_CARRIED(lines)))
    with pytest.warns(RuntimeWarning, match="^" + re.escape(warning) + "$"):
        out = run(model)
    assert out.boxes[0].long_lived.noy < 0
    assert out.diagnostics.rafday_warnings == [warning]


def test_diurn_boxes_carry_no_family(tmp_path):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(38), quarvo.DiurnBoxSpec(41)])
    carried = quiet(lambda: data_dir(tmp_path, fort01_x=NOY_CARRIED).run_diurn(cfg))
    plain = quiet(lambda: quarvo.QuarvoModel.with_defaults().run_diurn(cfg))
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert np.array_equal(carried.species_grid(name), plain.species_grid(name)), name
    assert [b.long_lived.to_dict() for b in carried.boxes] == [b.long_lived.to_dict() for b in plain.boxes]


# A layer of a custom atmosphere far thinner than those next to it (a level repeated 1e-12 km above the one below)
# gave negative J-values in every box below it at 75N in January, and two levels 1e-13 km apart positive but wrong
# ones; a layer thinner than 1 cm is now refused before the run, naming its levels.
def test_a_layer_too_thin_to_resolve_is_refused_naming_its_levels():
    model = quarvo.QuarvoModel.with_defaults()
    column = []
    for part in (range(1, 21), range(21, 42)):
        column += model.run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(level) for level in part])).boxes
    levels = column[:40] + [column[39]] + column[40:]
    atmosphere = quarvo.CustomAtmosphereProfile(
        pressure_mb=[b.pressure_mb for b in levels[:40]] + [levels[40].pressure_mb * (1 - 1e-12)]
        + [b.pressure_mb for b in levels[41:]],
        temperature_k=[b.temperature_k for b in levels], o3=[b.long_lived.o3 for b in levels],
        altitude_km=[b.altitude_km for b in levels[:40]] + [levels[40].altitude_km + 1e-12]
        + [b.altitude_km for b in levels[41:]])
    cfg = quarvo.DiurnConfig(latitude_deg=75.0, julian_day=15, atmosphere=atmosphere,
                             boxes=[quarvo.DiurnBoxSpec(20)])
    with pytest.raises(ValueError, match=r"^custom atmosphere levels 40 and 41, at 77\.5167069909179 and "
                                         r"77\.516706990918\d* km \(altitude_km\[39\] and altitude_km\[40\]\), are "
                                         r"[0-9.]+e-1[23] km apart, less than 1e-5 km \(1 cm\): the radiative transfer "
                                         r"cannot resolve a layer that thin"):
        model.run_diurn(cfg)


# A custom atmosphere whose top level stands 1e140 km up gave a NaN J-value blamed on the spectral deck; the message
# names the layer.
def test_a_j_value_that_is_not_finite_names_what_made_it():
    atmosphere = quarvo.CustomAtmosphereProfile(pressure_mb=[1000.0, 10.0], temperature_k=[280.0, 230.0],
                                                o3=[3e-8, 5e-6], altitude_km=[0.0, 1e140])
    cfg = quarvo.DiurnConfig(atmosphere=atmosphere, boxes=[quarvo.DiurnBoxSpec(1)])
    with pytest.raises(ValueError, match=r" is NaN at local time 1200: levels 1 and 2 of the atmosphere, at 0 and "
                                         r"1\.0000000000000003e140 km, are 1\.0000000000000003e140 km apart: a layer "
                                         r"thicker than the Earth's radius \(6375 km\) is beyond the spherical geometry "
                                         r"of the radiative transfer$"):
        quarvo.QuarvoModel.with_defaults().run_diurn(cfg)


# Path mode reads the fort13.x and fort14.x profiles it names from the lines kept of them, which end before a line
# that is not UTF-8 text: a profile after it is not found, and the message names that line and byte.
@pytest.mark.parametrize("deck, line, record, message", [
    ("fort13.x", 16, "  P:MAY48S              1",
     r"^fort01\.x: line 91, path record \"  P:MAY48S              1\": Atmosphere label 'P:MAY48S' not found in "
     r"fort13: fort13\.x holds 'P:JAN 5S' and 'P:US STD', in this order; labels are matched with their letter case "
     r"exactly; path mode reads the deck's profiles only up to a line it cannot read: fort13\.x: line 16 is not "
     r"valid UTF-8 text \(byte 0xB5 in column \d+\)$"),
    ("fort14.x", 13, "            P:MAY48S    1",
     r"^fort01\.x: line 91, path record \"            P:MAY48S    1\": O3 label 'P:MAY48S' not found in fort14: "
     r"fort14\.x holds 'P:JAN 5S' and 'P:US STD', in this order; labels are matched with their letter case exactly; "
     r"path mode reads the deck's profiles only up to a line it cannot read: fort14\.x: line 13 is not valid UTF-8 "
     r"text \(byte 0xB5 in column \d+\)$"),
])
def test_a_path_profile_after_a_line_that_is_not_utf8_names_that_line(tmp_path, deck, line, record, message):
    data_dir(tmp_path, fort01_x=replaced("..        ..", record + "\n..        .."))
    lines = (tmp_path / deck).read_bytes().split(b"\n")
    lines[line - 1] += b" \xb5"
    (tmp_path / deck).write_bytes(b"\n".join(lines))
    with pytest.raises(ValueError, match=message):
        quarvo.QuarvoModel.from_data_dir(tmp_path).run_diurn(quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(25)]))


def control_counts(ndval=40, nfval=19, nbox=25):
    """fort01.x with the counts of line 11 (NDAY/NBOX-) replaced."""
    return replaced("    1   25   40   19   59   40", f"{1:5}{nbox:5}{ndval:5}{nfval:5}{59:5}{40:5}")


def then(*edits):
    def edit(lines):
        for e in edits:
            lines = e(lines)
        return lines
    return edit


def long_lived_of_18(lines):
    """The L-LIVED list without its last entry (I-y), NFVAL and the header saying so."""
    lines = control_counts(nfval=18)(replaced("L-LIVED 19", "L-LIVED 18")(lines))
    return [line for line in lines if not line.startswith("I-y")]


def fort02_without_iodine_species(lines):
    return lines[:lines.index("I         \n")] + lines[lines.index("f-O3      \n"):]


def relabelled(label):
    """fort02.x with each name line (and the title) replaced by label(its 0-based line index)."""
    return lambda lines: [label(n, line) if line[0].isalpha() else line for n, line in enumerate(lines)]


NDVAL_30_REFUSAL = (r"^fort02\.x: block 31 \(line 182\) is labelled 'I', the name of species i, but with NDVAL 30 on "
                    r"fort01\.x line 11 \(NDAY/NBOX-, field 3\) it is read as the long-lived o3: NDVAL counts the "
                    r"deck's species blocks, which come first \(block k holds species k of no to i2o4, whatever the "
                    r"RADICALS list names\), and with another count every block after them fills another species or "
                    r"family$")


# fort02.x's blocks are read in a fixed order: NDVAL species blocks, then the long-lived ones, each of the values NBOX
# asks for. Counts that do not match the deck ran silently from other species' values (NDVAL 30: NOy 2.5e-14 at level
# 20, NO 733 cm^-3); a DIURN run from such a deck is now refused, naming the count and the block where it shows.
@pytest.mark.parametrize("edits, iodine, message", [
    ({"fort01_x": control_counts(ndval=30)}, False, NDVAL_30_REFUSAL),
    # A RADICALS list of the 30 species the 30 blocks would hold does not change the blocks' order.
    ({"fort01_x": then(control_counts(ndval=30), radicals_of(30))}, True, NDVAL_30_REFUSAL),
    ({"fort01_x": control_counts(ndval=30), "fort02_x": relabelled(lambda n, line: f"BLOCK {n}\n")}, False,
     r"^fort02\.x holds 59 blocks, 10 more than the 49 it can hold with NDVAL 30 on fort01\.x line 11 \(NDAY/NBOX-, "
     r"field 3\), 30 species blocks and then 19 long-lived ones: block 50 \(line 296, labelled 'BLOCK 295'\) and the "
     r"9 after it would never be read\. NDVAL counts the deck's species blocks, which come first, and each block holds "
     r"a name line and then 25 values, as NBOX 25 \(field 2\) asks; with other counts the blocks fill other species "
     r"and families$"),
    ({"fort01_x": control_counts(nbox=-25)}, False,
     r"^fort02\.x: block 4 \(line 8\) is labelled 'NO2', the name of species no2, but it is read as species n2o5: the "
     r"blocks are read in a fixed order, NDVAL 40 species blocks from no on and then the long-lived ones from o3 on, "
     r"each a name line and then 1 value, as NBOX -25 asks \(fort01\.x line 11, fields 3 and 2\); a block before it "
     r"is missing or out of order, or the blocks hold another number of values, and the deck's values would fill "
     r"other species and families$"),
], ids=["NDVAL 30", "NDVAL 30 and 30 RADICALS", "NDVAL 30, blocks of no species' name", "NBOX -25"])
def test_initial_conditions_whose_blocks_do_not_match_the_control_deck_are_refused(tmp_path, edits, iodine, message):
    model = data_dir(tmp_path, **edits)
    with pytest.raises(ValueError, match=message):
        model.run_diurn(quarvo.DiurnConfig(iodine=iodine, boxes=[quarvo.DiurnBoxSpec(20)]))


# Decks whose blocks match the counts run as the decks they stand for: lower-case names, a family after those NFVAL
# counts (not read; the run is without iodine), and NDVAL 30 with the 30 species blocks it counts.
@pytest.mark.parametrize("edits, reference", [
    ({"fort02_x": relabelled(lambda n, line: line.lower())}, {}),
    ({"fort01_x": long_lived_of_18}, {}),
    ({"fort01_x": then(control_counts(ndval=30), radicals_of(30)), "fort02_x": fort02_without_iodine_species},
     {"fort01_x": radicals_of(30)}),
], ids=["lower-case labels", "NFVAL 18", "NDVAL 30 with 30 species blocks"])
def test_initial_conditions_whose_blocks_match_the_control_deck_run_as_before(tmp_path, edits, reference):
    cfg = quarvo.DiurnConfig(boxes=[quarvo.DiurnBoxSpec(20)])
    (tmp_path / "edited").mkdir()
    (tmp_path / "reference").mkdir()
    edited_run = quiet(lambda: data_dir(tmp_path / "edited", **edits).run_diurn(cfg))
    reference_run = quiet(lambda: data_dir(tmp_path / "reference", **reference).run_diurn(cfg))
    for name in quarvo.IMPLICIT_SPECIES_NAMES:
        assert np.array_equal(edited_run.species_grid(name), reference_run.species_grid(name)), name
