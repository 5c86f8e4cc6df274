# A generator whose reference input is missing says so in one line and exits
# with 3, not with a traceback and the status of an out-of-date deck (1).
import pathlib
import subprocess
import sys

import pytest

TOOLS = pathlib.Path(__file__).resolve().parents[1]


def run(generator, reference):
    return subprocess.run([sys.executable, str(TOOLS / f"{generator}.py"), "--check", "--reference", str(reference)],
                          capture_output=True, text=True)


@pytest.mark.parametrize("generator", ["gen_fort10", "gen_atmosphere_decks", "gen_ctm_decks"])
@pytest.mark.parametrize("folder", ["empty", "absent"])
def test_a_missing_input_is_named_in_one_line_with_its_own_status(generator, folder, tmp_path):
    reference = tmp_path if folder == "empty" else tmp_path / "absent"
    result = run(generator, reference)
    assert result.returncode == 3
    (line,) = result.stderr.splitlines()
    assert line.startswith(f"{generator}.py: missing reference input {reference}/")
    missing = line.split()[4].rstrip(":")
    assert f"tools/reference/{pathlib.Path(missing).relative_to(reference).as_posix()}" in line


def test_the_rate_deck_reads_no_reference_input(tmp_path):
    assert run("gen_fort11", tmp_path).returncode == 0
