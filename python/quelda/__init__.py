"""quelda: frame-by-frame speech analysis with the program's own code.

    import quelda
    c = quelda.Conditions(10000, 80, 400, 10, 25.6, amplitude_threshold=100)
    r = quelda.analyse("samples/vowels.raw", c)
    r.formant_hz[r.voiced]      # F1..F5 of the voiced frames, as the report's
    r.to_pandas()               # the columns of the program's table
    r.report()                  # the text report
    r.pages()[0]                # page 1 as an H x W x 3 array

Every number is the program's, bit for bit: the module calls the same run code,
the same readers, analysis, report and pages.
"""

from collections import namedtuple as _namedtuple
import os as _os

from ._quelda import (
    AnalysisError,
    ConditionError,
    ConditionWarning,
    Conditions,
    Result,
    __version__,
    analyse,
)
from . import _quelda

__all__ = ["AnalysisError", "ConditionError", "ConditionWarning", "Conditions", "Result",
           "TextGrid", "Tier", "analyse"]

Tier = _namedtuple("Tier", ["name", "kind", "xmin", "xmax", "items"])
Tier.__doc__ = """A tier of a TextGrid: kind "interval" or "point"; items a list of
(start_s, end_s, label), a point's start_s and end_s being its time."""


class TextGrid:
    """A Praat TextGrid as the program reads it (long or short text format, UTF-8 or
    UTF-16): TextGrid.read(path). .tiers is a list of Tier, .xmin and .xmax its domain.
    A malformed file raises ValueError with the program's message (file and line)."""

    def __init__(self, path, xmin, xmax, tiers):
        self.path = path
        self.xmin = xmin
        self.xmax = xmax
        self.tiers = tiers

    @classmethod
    def read(cls, path):
        path = _os.fspath(path)
        xmin, xmax, tiers = _quelda._read_textgrid(path)
        return cls(path, xmin, xmax,
                   [Tier(name, "point" if points else "interval", a, b, items)
                    for name, points, a, b, items in tiers])

    def tier(self, name):
        """The first tier of that name (KeyError when there is none)."""
        for t in self.tiers:
            if t.name == name:
                return t
        raise KeyError(name)

    def __repr__(self):
        return "TextGrid(%r, tiers=[%s])" % (
            self.path, ", ".join("%r (%s, %d)" % (t.name, t.kind, len(t.items))
                                 for t in self.tiers))


def _to_pandas(self):
    """The frames as a pandas DataFrame with the columns of the program's table.

    frame, time_s, amplitude, amplitude_db, analysed, voiced, pitch_hz, f0_hz,
    c_max, k1, converged, then f1_hz, b1_hz, ..., f7_hz, b7_hz: the seven pairs
    of the largest order, NaN beyond the run's p // 2. voiced and converged are
    pandas booleans, <NA> where the frame was not analysed (empty in the table);
    f0_hz is NaN unless voiced. Floats are the 32-bit values as stored.
    """
    import pandas as pd

    columns = {}
    for name, values, empty in self._table():
        if empty is not None:
            values = pd.array(
                [pd.NA if e else bool(v) for v, e in zip(values, empty)], dtype="boolean")
        columns[name] = values
    return pd.DataFrame(columns)


def _intervals(self, textgrid, tiers=None):
    """The interval table of --intervals as a pandas DataFrame, cell for cell: one row
    per labelled interval of the tiers named (every interval tier when None) and per
    point of a named point tier, with the program's columns. textgrid is a path or a
    TextGrid (measured as it holds its tiers, not read again from its file); tiers a
    name or a list of names. Times are float64, counts int64, every
    other value float32 (NaN where the table's cell is empty). A malformed TextGrid or
    a tier that is not there raises ValueError with the program's message."""
    import pandas as pd

    if isinstance(textgrid, TextGrid):
        # The grid as the object holds it: its file may since have moved or changed.
        grid = (textgrid.path, textgrid.xmin, textgrid.xmax,
                [(t.name, t.kind == "point", t.xmin, t.xmax, list(t.items))
                 for t in textgrid.tiers])
    else:
        grid = _os.fspath(textgrid)
    if tiers is None:
        tiers = []
    elif isinstance(tiers, str):
        tiers = [tiers]
    columns = self._intervals(grid, list(tiers))
    return pd.DataFrame({name: columns[name] for name in _quelda._interval_columns()})


def _at(self, times):
    """f0, F1..F4, B1..B4 and amplitude_db at the given times (seconds) as a pandas
    DataFrame, read from the frames as the interval table reads them (as Praat's
    "Get value at time"): NaN where there is no value. F1, F2, ... are the entries
    above 90 Hz of an analysed frame; f0 that of a voiced frame."""
    import numpy as np
    import pandas as pd

    return pd.DataFrame(self._at(np.atleast_1d(np.asarray(times, dtype=np.float64))))


# The most a page inline in a notebook may be: a notebook server drops output that comes
# faster than about 1 MB a second (Jupyter's iopub_data_rate_limit over its 3 s window).
_INLINE_PAGE_LIMIT = 2_000_000


def _page_text(result, audio):
    import tempfile

    with tempfile.TemporaryDirectory(prefix="quelda-page-") as d:
        path = _os.path.join(d, "page.html")
        result.html(path, audio=audio)
        with open(path, encoding="utf-8") as f:
            return f.read()


def _repr_html_(self):
    """The run's web page inline in a notebook: the page of Result.html() in an iframe of
    its own (srcdoc, sandboxed to run its own script alone), so that its ids, styles and
    Content-Security-Policy stay its own. A page above 2 MB is shown without its samples,
    and one still above that is not shown inline: Result.html(path) writes it."""
    import html

    for audio in (True, False):
        page = html.escape(_page_text(self, audio), quote=True)
        if len(page) <= _INLINE_PAGE_LIMIT:
            break
    else:
        return ("<p>The page of %s is too large to show here (%.1f MB); "
                "<code>Result.html(path)</code> writes it.</p>"
                % (html.escape(self.speech_file), len(page) / 1e6))
    title = html.escape("quelda: " + self.speech_file, quote=True)
    return ('<iframe sandbox="allow-scripts" title="%s" srcdoc="%s" '
            'style="width: 100%%; height: 1000px; border: 0"></iframe>' % (title, page))


Result._repr_html_ = _repr_html_
Result.to_pandas = _to_pandas
Result.intervals = _intervals
Result.at = _at
for _name in __all__:
    globals()[_name].__module__ = "quelda"
del _name
