"""analyse(..., tracks=True): the track arrays and columns are the program's --tracks table,
the rest of the Result is what it is without tracks, and bad settings are refused."""

import pickle

import numpy as np
import pytest

import quelda
from conftest import SAMPLES, program_run

TRACK_COLUMNS = ["track_f0_hz", "track_voiced", "track_strength",
                 "track_f1_hz", "track_f2_hz", "track_f3_hz", "track_f4_hz",
                 "track_b1_hz", "track_b2_hz", "track_b3_hz", "track_b4_hz"]


@pytest.fixture(scope="module")
def runs():
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    plain = quelda.analyse(SAMPLES / "vowels.raw", c, jobs=1)
    tracked = quelda.analyse(SAMPLES / "vowels.raw", c, jobs=3, tracks=True)
    return plain, tracked


def test_track_columns_are_the_programs_table(tmp_path, runs):
    pd = pytest.importorskip("pandas")
    plain, tracked = runs
    ran = program_run(tmp_path, str(SAMPLES / "vowels.raw"), str(SAMPLES / "quelda.cfg"),
                      "--tracks", "--table", "t.csv")
    assert ran.status == 0, ran.stderr
    from_file = pd.read_csv(tmp_path / "t.csv")
    table = tracked.to_pandas()
    assert list(table.columns) == list(from_file.columns) == tracked.table_columns
    assert tracked.table_columns == plain.table_columns + TRACK_COLUMNS
    assert tracked.tracks and not plain.tracks
    for name in TRACK_COLUMNS:
        ours = table[name].astype("float64").to_numpy(na_value=np.nan)
        theirs = from_file[name].astype("float64").to_numpy()
        assert np.array_equal(ours, theirs, equal_nan=True), name
        assert np.array_equal(getattr(tracked, name).astype("float64"), ours, equal_nan=True)
    # f0 NaN exactly where unvoiced; F1..F3 in most voiced frames, and in unvoiced ones only
    # within 30 ms (3 frames) of a voiced one, where a voiced run grows.
    voiced = tracked.track_voiced
    assert voiced.dtype == np.bool_ and voiced.sum() > 200
    assert tracked.track_f0_hz.dtype == np.float64
    assert np.isnan(tracked.track_f0_hz[~voiced]).all()
    assert not np.isnan(tracked.track_f0_hz[voiced]).any()
    near = np.convolve(voiced.astype(int), np.ones(7, dtype=int), mode="same") > 0
    assert np.isnan(tracked.track_f1_hz[~near]).all()
    assert np.mean(~np.isnan(tracked.track_f1_hz[voiced])) > 0.9


def test_the_rest_is_as_without_tracks(runs):
    plain, tracked = runs
    assert tracked.report() == plain.report()
    assert tracked.warnings == plain.warnings
    for name in ("frame", "time_s", "amplitude", "voiced", "pitch_hz", "f0_hz", "c_max"):
        assert np.array_equal(getattr(tracked, name), getattr(plain, name), equal_nan=True), name
    assert np.array_equal(tracked.formant_hz, plain.formant_hz)
    with pytest.raises(AttributeError, match="tracks=True"):
        plain.track_f0_hz


def test_tracks_survive_a_pickle(runs):
    _, tracked = runs
    again = pickle.loads(pickle.dumps(tracked))
    assert again.tracks
    assert again.table_columns == tracked.table_columns
    for name in TRACK_COLUMNS:
        assert np.array_equal(getattr(again, name), getattr(tracked, name), equal_nan=True)


def test_settings_reach_the_tracks(runs):
    _, tracked = runs
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    # The vowels' f0 glides from 140 to 100 Hz: a floor of 150 Hz leaves no true f0.
    high = quelda.analyse(SAMPLES / "vowels.raw", c, tracks=True, pitch_range=(150, 600))
    f0 = high.track_f0_hz[high.track_voiced]
    assert (f0 >= 150).all()
    fixed = quelda.analyse(SAMPLES / "vowels.raw", c, tracks=True, formant_ceiling=5000)
    assert not np.array_equal(fixed.track_f2_hz, tracked.track_f2_hz, equal_nan=True)


@pytest.mark.parametrize("settings, error", [
    ({"pitch_range": (300, 100)}, ValueError),
    ({"pitch_range": (39, 600)}, ValueError),
    ({"pitch_range": (60, 1001)}, ValueError),
    ({"pitch_range": (60, float("nan"))}, ValueError),
    ({"pitch_range": (60,)}, TypeError),
    ({"pitch_range": "60:600"}, TypeError),
    ({"pitch_range": (60, "600")}, TypeError),
    ({"formant_ceiling": 0}, ValueError),
    ({"formant_ceiling": 8001}, ValueError),
    ({"formant_ceiling": 5000.0}, TypeError),
])
def test_bad_settings_are_refused(settings, error):
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    with pytest.raises(error, match="quelda.analyse: (pitch_range|formant_ceiling)"):
        quelda.analyse(SAMPLES / "vowels.raw", c, tracks=True, **settings)


@pytest.mark.parametrize("settings", [{"pitch_range": (75, 300)}, {"formant_ceiling": 5000},
                                      {"pitch_range": (60, 600), "formant_ceiling": 4500}])
def test_settings_without_tracks_are_refused(settings):
    # As the program refuses --pitch-range and --formant-ceiling without --tracks: a setting
    # that would change nothing is a mistake, not a run without tracks.
    c = quelda.Conditions.read(SAMPLES / "quelda.cfg")
    with pytest.raises(ValueError, match="quelda.analyse: pitch_range and formant_ceiling "
                                         "need tracks=True"):
        quelda.analyse(SAMPLES / "vowels.raw", c, **settings)
