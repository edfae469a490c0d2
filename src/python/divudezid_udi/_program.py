"""Instrument programs: an envelope compiled into a few waveforms and a playlist."""

from __future__ import annotations

from typing import Any

from . import _core


class Program:
    """Waveforms and a playlist whose plays add up to an envelope's samples.

    Made by compile_program (and by unpickling). Row r of the playlist adds
    playlist["gain"][r] * waveforms[playlist["waveform"][r]] from grid index
    playlist["index"][r] on.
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
        if self._waveforms is None:
            self._waveforms = self._library.arrays(self._count)
        return self._waveforms

    @property
    def playlist(self):
        return self._playlist

    @property
    def resolution(self):
        return self._library.resolution

    @property
    def granularity(self):
        return self._library.granularity

    @property
    def min_length(self):
        return self._library.min_length

    @property
    def extent(self):
        return (self._first * self._library.resolution, self._size)

    @property
    def nbytes(self):
        return sum(w.nbytes for w in self.waveforms)

    def is_complex(self):
        return self._library.complex

    def __len__(self):
        return len(self._playlist)

    def render(self, start=None, end=None, *, out=None):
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
        return _core._program_codes(
            self._library, self._count, self._playlist, full_scale, bits
        )

    def __repr__(self):
        kind = "complex" if self.is_complex() else "real"
        return (
            f"Program({len(self.waveforms)} {kind} waveforms of {self.nbytes} bytes, "
            f"{len(self)} plays, granularity {self.granularity})"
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
        import numpy as np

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
        playlist = np.array(state["playlist"], dtype=dtype, copy=True)
        if playlist.ndim != 1:
            raise ValueError("Program playlist must be a 1-D array.")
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


_SETTINGS = ("complex", "resolution", "granularity", "min_length", "first_index", "size")


def compile_program(env, wc, granularity=1, min_length=1, gap=0, library=None):
    for value, name, kind in ((env, "env", _core.AbstractEnvelope), (wc, "wc", _core.WaveCache)):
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
