"""The consensus rule of the real-speech check: a reference made of where the peers agree.

Pure functions of arrays, one row a frame and one column a peer; NaN is "no value" (an
unvoiced frame for f0, no formant for a formant).
"""
import warnings

import numpy as np

VOICED, UNVOICED, LEFT_OUT = 1, 0, -1


def f0_reference(values, agree=3, tolerance=0.05):
    """The f0 reference of each frame from the peers' f0 (frames x peers, NaN unvoiced).

    A frame is voiced where at least `agree` peers call it voiced and lie within `tolerance`
    (relative) of the median of the peers that call it voiced; its reference is then the
    median of those that lie within. It is unvoiced where at least `agree` peers call it
    unvoiced, and left out elsewhere (the peers disagree on its voicing or its f0).
    Returns (state, f0): state VOICED, UNVOICED or LEFT_OUT per frame, f0 NaN unless VOICED.
    """
    values = np.asarray(values, dtype=float)
    voiced = np.isfinite(values)
    with np.errstate(invalid="ignore"), warnings.catch_warnings():
        # An all-NaN row: its median is NaN, and no peer is close to it.
        warnings.simplefilter("ignore", RuntimeWarning)
        median = np.nanmedian(values, axis=1)
        close = voiced & (np.abs(values / median[:, None] - 1) <= tolerance)
        f0 = np.nanmedian(np.where(close, values, np.nan), axis=1)
    state = np.full(len(values), LEFT_OUT)
    state[(~voiced).sum(axis=1) >= agree] = UNVOICED
    is_voiced = close.sum(axis=1) >= agree
    state[is_voiced] = VOICED
    return state, np.where(is_voiced, f0, np.nan)


def formant_reference(a, b, tolerance=0.10):
    """One formant's reference from two peers' values (NaN none): their mean where both give
    it and differ by at most `tolerance` of that mean, NaN elsewhere."""
    a = np.asarray(a, dtype=float)
    b = np.asarray(b, dtype=float)
    mean = (a + b) / 2
    with np.errstate(invalid="ignore"):
        agree = np.isfinite(a) & np.isfinite(b) & (np.abs(a - b) <= tolerance * mean)
    return np.where(agree, mean, np.nan)
