"""Instrument programs: an envelope compiled into a few waveforms and a playlist."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _core  # type: ignore[attr-defined]

# The settings two equal programs share, beside their waveforms and playlist.
_SETTINGS = ("complex", "resolution", "granularity", "min_length", "first_index", "size")


class Program:
    """Waveforms and a playlist whose plays add up to an envelope's samples.

    Made by compile_program (and by unpickling). Row r of the playlist adds
    playlist["gain"][r] * waveforms[playlist["waveform"][r]] from grid index
    playlist["index"][r] on; render() does exactly that.
    """

    __slots__ = ("_library", "_count", "_playlist", "_first", "_size", "_waveforms")

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        raise TypeError("Program objects come from compile_program (or unpickling).")

    @classmethod
    def _make(cls, library, count, playlist, first, size):
        program = cls.__new__(cls)
        program._library = library
        program._count = count
        program._playlist = playlist
        program._first = first
        program._size = size
        program._waveforms = None
        return program

    @property
    def waveforms(self):
        """The waveforms, unique by content: read-only float32 (real envelope) or
        complex64 (complex envelope) arrays of peak magnitude 1, copies of the
        cache's samples. Programs compiled against one library share its table:
        this is its first len(waveforms) entries."""
        if self._waveforms is None:
            self._waveforms = self._library.arrays(self._count)
        return self._waveforms

    @property
    def playlist(self):
        """The plays, one row each, sorted by index: a read-only structured array
        of fields index (int64, the grid index of the waveform's first sample),
        waveform (int32) and gain (float32 or complex64)."""
        return self._playlist

    @property
    def resolution(self):
        """The interval of the grid the program was compiled on (time units)."""
        return self._library.resolution

    @property
    def granularity(self):
        """Every waveform's length and every play's index are multiples of it."""
        return self._library.granularity

    @property
    def min_length(self):
        """Every waveform holds at least this many samples."""
        return self._library.min_length

    @property
    def nbytes(self):
        """Bytes held by the waveforms (the playlist's are playlist.nbytes)."""
        return sum(w.nbytes for w in self.waveforms)

    def is_complex(self):
        """Whether the waveforms and gains are complex."""
        return bool(self._library.complex)

    def __len__(self):
        return len(self._playlist)

    def render(self, start=None, end=None, *, out=None):
        """The samples the plays add up to, as decode_envelope returns them:
        (t_first, wave) over the envelope's extent, or over the window
        [start, end) with the same window rules; out= writes into the caller's
        array (1-D, C-contiguous, writeable, float32 or complex64, of the
        decode's size)."""
        return _core._render_program(
            self._library,
            self._count,
            self._playlist,
            self._first,
            self._size,
            start,
            end,
            out,
        )

    def to_dac(self, full_scale, bits=16):
        """The waveforms as DAC codes of `bits` bits (to_dac at a full scale of 1:
        their peaks take the full range), in order. The gains then go to the
        instrument's gain registers as gain / full_scale. Refuses, naming the
        row, a play whose |gain| times its waveform's peak exceeds full_scale."""
        return _core._program_codes(
            self._library, self._count, self._playlist, full_scale, bits
        )

    def __repr__(self):
        kind = "complex" if self.is_complex() else "real"
        return (
            f"Program({len(self.waveforms)} {kind} waveforms of {self.nbytes} bytes, "
            f"{len(self)} plays, granularity {self.granularity}, "
            f"min_length {self.min_length})"
        )

    def __eq__(self, other):
        if not isinstance(other, Program):
            return NotImplemented
        mine, theirs = self.__getstate__(), other.__getstate__()
        return (
            all(mine[k] == theirs[k] for k in _SETTINGS)
            and mine["playlist"].dtype == theirs["playlist"].dtype
            and mine["playlist"].tobytes() == theirs["playlist"].tobytes()
            and len(mine["waveforms"]) == len(theirs["waveforms"])
            and all(
                a.dtype == b.dtype and a.tobytes() == b.tobytes()
                for a, b in zip(mine["waveforms"], theirs["waveforms"])
            )
        )

    __hash__ = None  # type: ignore[assignment]

    def __getstate__(self):
        return {
            "complex": self.is_complex(),
            "resolution": self.resolution,
            "granularity": self.granularity,
            "min_length": self.min_length,
            "first_index": self._first,
            "size": self._size,
            "waveforms": self.waveforms,
            "playlist": self._playlist,
        }

    def __setstate__(self, state):
        # An unpickled program holds a library of its own: its waveforms, in
        # their order, checked as compiling would have made them.
        library = _core._restore_library(
            bool(state["complex"]),
            float(state["resolution"]),
            state["granularity"],
            state["min_length"],
            tuple(state["waveforms"]),
        )
        count = len(library)
        dtype = np.dtype(
            [
                ("index", "<i8"),
                ("waveform", "<i4"),
                ("gain", "<c8" if library.complex else "<f4"),
            ]
        )
        given = state["playlist"]
        if not isinstance(given, np.ndarray) or given.dtype != dtype or given.ndim != 1:
            raise ValueError(f"Program playlist must be a 1-D array of dtype {dtype}.")
        playlist = np.array(given, dtype=dtype, copy=True)
        if playlist.size and not (
            (playlist["waveform"] >= 0).all() and (playlist["waveform"] < count).all()
        ):
            raise ValueError("Program playlist names a waveform the program does not hold.")
        playlist.setflags(write=False)
        self._library = library
        self._count = count
        self._playlist = playlist
        self._first = int(state["first_index"])
        self._size = int(state["size"])
        self._waveforms = None


def compile_program(env, wc, granularity=1, min_length=1, gap=0, library=None):
    """Compiles env, on wc's grid, into a Program: a few waveforms and a playlist.

    A term that is one cached primitive times a constant, alone in its span,
    plays the primitive's samples with the constant as its gain; terms whose
    padded spans overlap or lie fewer than gap samples apart are rendered
    together into one waveform. Waveforms are padded to multiples of
    granularity (at least min_length samples) and start on grid indices that
    are multiples of it. With library=an earlier Program, its waveform table is
    reused and extended. The interpreter lock is released while compiling.
    """
    for value, name, kind in (
        (env, "env", _core.AbstractEnvelope),
        (wc, "wc", _core.WaveCache),
    ):
        if not isinstance(value, kind):
            what = "an envelope" if name == "env" else "a WaveCache"
            raise TypeError(
                f"compile_program(): argument '{name}' must be {what}, "
                f"not {type(value).__name__}"
            )
    if library is not None and not isinstance(library, Program):
        raise TypeError(
            "compile_program parameter library must be a Program, not "
            f"{type(library).__name__}."
        )
    handle, playlist, first, size, count = _core._compile_program(
        env,
        wc,
        granularity,
        min_length,
        gap,
        None if library is None else library._library,
    )
    return Program._make(handle, count, playlist, first, size)
