# Decks that cannot carry a run, read through a data directory: each is a
# ValueError that names the deck and what is wrong with it, never a run that
# succeeds on zeros nor a PanicException.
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


# (deck, its text or None to leave it out or "dir" for a directory, the run, the message as a regular expression)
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
    ("fort03_LLM.x", "dir", "ctm", r"^fort03_LLM\.x read from .*fort03_LLM\.x: Is a directory$"),
]


@pytest.mark.parametrize("deck, text, run, message", CASES)
def test_a_deck_that_cannot_carry_the_run_is_a_value_error_naming_it(tmp_path, deck, text, run, message):
    for path in DECKS.iterdir():
        if path.name != deck:
            shutil.copy(path, tmp_path / path.name)
    if text == "dir":
        (tmp_path / deck).mkdir()
    elif text is not None:
        (tmp_path / deck).write_text(text)
    model = quarvo.QuarvoModel.from_data_dir(tmp_path)
    cfg = quarvo.DiurnConfig() if run == "diurn" else quarvo.CtmConfig(integration_days=1)
    with pytest.raises(ValueError, match=message):
        model.run_diurn(cfg) if run == "diurn" else model.run_ctm(cfg)
