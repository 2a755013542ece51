"""The consensus rule on tables of peer values (bench/consensus/consensus.py)."""
import math

import numpy as np
import pytest

from consensus import LEFT_OUT, UNVOICED, VOICED, f0_reference, formant_reference

nan = math.nan

F0_CASES = [
    # four peers' f0 (NaN unvoiced)        state     reference
    ([100.0, 101.0, 102.0, 103.0], VOICED, 101.5),   # all agree: their median
    ([100.0, 101.0, 102.0, 200.0], VOICED, 101.0),   # one octave off: the three's median
    ([100.0, 104.0, 103.0, nan], VOICED, 103.0),     # one unvoiced, three agree
    ([100.0, 100.0, 200.0, 200.0], LEFT_OUT, nan),   # two and two: no f0 to trust
    ([100.0, 106.0, 112.0, 119.0], LEFT_OUT, nan),   # spread wider than 5 % of the median
    ([100.0, 101.0, nan, nan], LEFT_OUT, nan),       # voicing split two and two
    ([100.0, nan, nan, nan], UNVOICED, nan),         # three call it unvoiced
    ([nan, nan, nan, nan], UNVOICED, nan),
]


@pytest.mark.parametrize("values,state,reference", F0_CASES)
def test_f0_reference_of_four_peers(values, state, reference):
    got_state, got_f0 = f0_reference(np.array([values]))
    assert got_state[0] == state
    if math.isnan(reference):
        assert math.isnan(got_f0[0])
    else:
        assert got_f0[0] == pytest.approx(reference)


def test_f0_reference_row_by_row():
    # The rule is per frame: rows do not affect each other.
    values = np.array([case[0] for case in F0_CASES])
    state, f0 = f0_reference(values)
    assert list(state) == [case[1] for case in F0_CASES]
    np.testing.assert_allclose(f0, [case[2] for case in F0_CASES])


def test_f0_reference_of_three_peers_needs_all_three():
    # Leaving one peer out, the other three must all agree.
    values = np.array([[100.0, 102.0, 104.0], [100.0, 102.0, 150.0], [100.0, nan, nan],
                       [nan, nan, nan]])
    state, f0 = f0_reference(values)
    assert list(state) == [VOICED, LEFT_OUT, LEFT_OUT, UNVOICED]
    assert f0[0] == pytest.approx(102.0)


def test_formant_reference_within_ten_percent():
    a = np.array([500.0, 500.0, 500.0, nan, 1500.0])
    b = np.array([540.0, 560.0, 450.0, 500.0, 1500.0])
    # 540 and 500 differ by 7.7 % of their mean, 560 by 11.3 %, 450 by 10.5 %.
    np.testing.assert_allclose(formant_reference(a, b), [520.0, nan, nan, nan, 1500.0])
