"""TextGrids in Python: the reader's tiers, Result.intervals equal cell for cell to the
program's --intervals table, and Result.at as the table reads values at a time."""

import math
import os
import subprocess

import numpy as np
import pandas as pd
import pytest

import quelda
from conftest import SAMPLES, SOURCE_DIR, binary

GRIDS = SOURCE_DIR / "tests" / "textgrid"
CONDITIONS = quelda.Conditions(10000, 80, 400, 10, 25.6, amplitude_threshold=100)


def test_textgrid_read_gives_the_tiers_praat_wrote():
    for name in ["ascii_short.TextGrid", "utf16_long.TextGrid", "utf8_short.TextGrid"]:
        grid = quelda.TextGrid.read(GRIDS / name)
        assert [(t.name, t.kind) for t in grid.tiers] == [
            ("words", "interval"), ("phones", "interval"), ("bells", "point")]
        assert (grid.xmin, grid.xmax) == (0, 2.5)
        words = grid.tier("words").items
        assert words[0] == (0, 0.7, 'he said "hi", ok')
        assert words[1][2] == "two\nlines"
        assert words[2][2] == ("" if name.startswith("ascii") else "\u00e9t\u00e9 \u0283 \U0001F600")
        assert grid.tier("bells").items == [(0.5, 0.5, "ding"), (1.75, 1.75, "")]


def test_a_malformed_textgrid_raises_the_programs_message(tmp_path):
    bad = tmp_path / "bad.TextGrid"
    bad.write_bytes(b'File type = "ooTextFile"\nObject class = "Pitch 1"\n')
    with pytest.raises(ValueError, match=r"^quelda: .*bad.TextGrid, line 2: not a TextGrid"):
        quelda.TextGrid.read(bad)
    r = quelda.analyse(str(SAMPLES / "vowels.wav"), CONDITIONS)
    with pytest.raises(ValueError, match='has no tier "syllables"; its tiers are "words"'):
        r.intervals(GRIDS / "ascii_long.TextGrid", tiers="syllables")


@pytest.mark.parametrize("tiers,tracks", [(None, False), (["phones", "bells", "words"], False),
                                          (None, True)])
def test_intervals_are_the_programs_table_cell_for_cell(tmp_path, tiers, tracks):
    grid = GRIDS / "utf16_long.TextGrid"
    r = quelda.analyse(str(SAMPLES / "vowels.wav"), CONDITIONS, tracks=tracks)
    got = r.intervals(quelda.TextGrid.read(grid), tiers)
    assert set(got.source) == {"tracks" if tracks else "frames"}
    options = [a for t in (tiers or []) for a in ("--tier", t)] + (["--tracks"] if tracks else [])
    subprocess.run([binary("QUELDA_BINARY"), "--no-display", "--textgrid", str(grid), *options,
                    "--intervals", "i.csv", str(SAMPLES / "vowels.wav"),
                    str(SAMPLES / "quelda.cfg")], cwd=tmp_path, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    want = pd.read_csv(tmp_path / "i.csv", keep_default_na=False, dtype=str)
    assert list(got.columns) == list(want.columns)
    assert len(got) == len(want) > 0
    for column in want.columns:
        if column not in ("tier", "label", "source", "index", "frames", "voiced_frames",
                          "start_s", "end_s", "duration_s"):
            assert got[column].dtype == np.float32, column
        for g, w in zip(got[column], want[column]):
            if column in ("tier", "label", "source"):
                assert g == w, column
            elif column in ("index", "frames", "voiced_frames"):
                assert g == int(w), column
            elif column in ("start_s", "end_s", "duration_s"):
                assert g == float(w), column
            elif w == "":
                assert math.isnan(g), column
            else:
                assert np.float32(g) == np.float32(w), (column, g, w)


def test_intervals_of_a_textgrid_object_are_of_the_grid_it_holds(tmp_path):
    r = quelda.analyse(str(SAMPLES / "vowels.wav"), CONDITIONS)
    moved = tmp_path / "talk.TextGrid"
    moved.write_bytes((GRIDS / "ascii_long.TextGrid").read_bytes())
    grid = quelda.TextGrid.read(moved)
    want = r.intervals(moved)
    cases = [
        ("the file moved", lambda: moved.rename(tmp_path / "elsewhere.TextGrid")),
        ("the file edited", lambda: (tmp_path / "elsewhere.TextGrid").write_bytes(
            b'File type = "ooTextFile"\nObject class = "TextGrid"\n\n0\n1\n<absent>\n')),
    ]
    for name, change in cases:
        change()
        pd.testing.assert_frame_equal(r.intervals(grid), want, obj=name)
    # Tiers edited in the object are measured as they are, held to the reader's rules.
    words = grid.tier("words")
    grid.tiers = [words._replace(items=words.items[:1])]
    assert list(r.intervals(grid).label) == [words.items[0][2]]
    bad = [
        ([(0.5, 0.2, "a")], r'interval 1 of tier 1 \("words"\) does not end after it starts'),
        ([(0.0, 0.5, "a"), (0.4, 0.9, "b")],
         r'interval 2 of tier 1 \("words"\) starts before the interval ahead of it ends'),
        ([(0.0, math.nan, "a")], r'interval 1 of tier 1 \("words"\) is not at a finite time'),
    ]
    for items, message in bad:
        grid.tiers = [words._replace(items=items)]
        with pytest.raises(ValueError, match="^quelda: the TextGrid of .*talk.TextGrid: " + message):
            r.intervals(grid)
    grid.tiers = [words._replace(items=[(0.0, "late", "a")])]
    with pytest.raises(TypeError, match="Tier"):
        r.intervals(grid)


def test_at_reads_values_as_the_point_rows_do():
    r = quelda.analyse(str(SAMPLES / "vowels.wav"), CONDITIONS)
    grid = GRIDS / "ascii_long.TextGrid"
    points = r.intervals(grid, "bells")
    at = r.at(points.start_s)
    for column, name in [("f0_mean_hz", "f0_hz"), ("f1_50_hz", "f1_hz"), ("b3_75_hz", "b3_hz"),
                         ("amplitude_db_mean", "amplitude_db")]:
        np.testing.assert_array_equal(points[column].to_numpy(),
                                      at[name].to_numpy().astype(np.float32))
    # At a voiced frame's centre, its own f0; far past the end, nothing.
    voiced = np.flatnonzero(r.voiced)[:5]
    assert list(r.at(r.time_s[voiced]).f0_hz) == list(r.f0_hz[voiced])
    assert r.at(100.0).isna().drop(columns="time_s").all(axis=None)
