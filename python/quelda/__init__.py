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

from ._quelda import AnalysisError, ConditionError, Conditions, Result, analyse

__all__ = ["AnalysisError", "ConditionError", "Conditions", "Result", "analyse"]


def _to_pandas(self):
    """The frames as a pandas DataFrame with the columns of the program's table.

    frame, time_s, amplitude, amplitude_db, analysed, voiced, pitch_hz, f0_hz,
    c_max, k1, converged, then f1_hz, b1_hz, f2_hz, b2_hz, ... for the p // 2
    entries. voiced and converged are pandas booleans, <NA> where the frame was
    not analysed (empty in the table); f0_hz is NaN unless voiced. Floats are
    the 32-bit values as stored.
    """
    import pandas as pd

    def where_analysed(values):
        return pd.array(
            [bool(v) if a else pd.NA for v, a in zip(values, self.analysed)],
            dtype="boolean",
        )

    arrays = {
        "frame": self.frame,
        "time_s": self.time_s,
        "amplitude": self.amplitude,
        "amplitude_db": self.amplitude_db,
        "analysed": self.analysed,
        "voiced": where_analysed(self.voiced),
        "pitch_hz": self.pitch_hz,
        "f0_hz": self.f0_hz,
        "c_max": self.c_max,
        "k1": self.k1,
        "converged": where_analysed(self.converged),
    }
    for i in range(self.formant_hz.shape[1]):
        arrays[f"f{i + 1}_hz"] = self.formant_hz[:, i]
        arrays[f"b{i + 1}_hz"] = self.bandwidth_hz[:, i]
    # The table's own column names, in its order.
    columns = {name: arrays[name] for name in self.table_columns}
    return pd.DataFrame(columns)


Result.to_pandas = _to_pandas
for _name in __all__:
    globals()[_name].__module__ = "quelda"
del _name
