# Decks that cannot carry a run, read through a data directory: each is a
# ValueError that names the deck and what is wrong with it, never a run that
# succeeds on zeros nor a PanicException.
import os
import pathlib
import shutil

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
