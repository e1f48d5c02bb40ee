"""Feature tables and C-terminal fragments of protein FASTA files, made by
the code of the MotifBits and TailCut programs.

From files (one path, or a list or tuple of them read in order, as the
programs take several): motif_bits (the table of ``MotifBits --records``),
motif_bits_frame (the same as a pandas DataFrame), motif_bits_batches (the
same table in batches of rows, in flat memory) and tail_cut (the records
``TailCut`` writes). protseq.dask, imported only when asked for, makes them
Dask collections for a cluster. From sequences held in memory: motif_bits_of and tail_of.
MotifBits is motif_bits_of as a scikit-learn transformer. Lower-case
residues, which no test takes, are told by a ProtseqWarning (the warnings
module).

COLUMNS names the table's 43 columns, each 0 or 1: 13 single residues
(C ... W: the residue occurs anywhere), 10 adjacent pairs (DG ... RA: the two
next to each other, in this order), then 10 pairs with one standard residue
between them (GxD ... RxK) and 10 with two (DxxG ... TxxG). A standard
residue is one of the twenty upper-case letters ACDEFGHIKLMNPQRSTVWY; every
test is on bytes and case-sensitive.
"""
from ._protseq import (COLUMNS, MotifBitsBatches, ProtseqWarning, TailCutIterator, __version__, motif_bits,
                       motif_bits_batches, motif_bits_frame, motif_bits_of, tail_cut, tail_of)

__all__ = ["COLUMNS", "MotifBits", "MotifBitsBatches", "ProtseqWarning", "TailCutIterator", "__version__",
           "motif_bits", "motif_bits_batches", "motif_bits_frame", "motif_bits_of", "tail_cut", "tail_of"]


def _texts(X):
    """The sequences of X: X itself, or the one column of a DataFrame or of a
    2-D array (as a ColumnTransformer hands over one column)."""
    if hasattr(X, "columns") and getattr(X, "ndim", 1) == 2:
        if X.shape[1] != 1:
            raise ValueError("MotifBits takes one column of sequences, not %d columns" % X.shape[1])
        return X.iloc[:, 0]
    if getattr(X, "ndim", 1) == 2:
        if X.shape[1] != 1:
            raise ValueError("MotifBits takes one column of sequences, not an array of shape %s" % (X.shape,))
        return X[:, 0]
    return X


class MotifBits:
    """The 43 values of each sequence as a scikit-learn transformer:
    transform(X) is motif_bits_of(X, threads), X a list (or other iterable)
    of str or bytes, a pandas Series, a one-column DataFrame or a 2-D array
    of one column. It learns nothing: fit only returns self. It follows
    scikit-learn's protocol (get_params, set_params, clone,
    get_feature_names_out) without importing scikit-learn.

    threads: the threads transform may use, None for the processors this
    process may run on; it changes no value.
    """

    def __init__(self, threads: "Optional[int]" = None) -> None:
        self.threads = threads

    def get_params(self, deep: bool = True) -> "Dict[str, Any]":
        return {"threads": self.threads}

    def set_params(self, **params: "Any") -> "MotifBits":
        for name, value in params.items():
            if name != "threads":
                raise ValueError("invalid parameter %r for %r: the only one is 'threads'" % (name, self))
            setattr(self, name, value)
        return self

    def fit(self, X: "Any", y: "Any" = None) -> "MotifBits":
        return self

    def transform(self, X: "Any") -> "Any":
        """A C-contiguous uint8 array of shape (len(X), 43): TypeError for an
        item that is not str or bytes, ValueError for more than one column
        or a bad thread count."""
        return motif_bits_of(_texts(X), threads=self.threads)

    def fit_transform(self, X: "Any", y: "Any" = None) -> "Any":
        return self.fit(X, y).transform(X)

    def get_feature_names_out(self, input_features: "Any" = None) -> "Any":
        """COLUMNS, as the array of str objects scikit-learn uses."""
        import numpy
        return numpy.asarray(COLUMNS, dtype=object)

    def __sklearn_is_fitted__(self) -> bool:
        return True  # nothing to learn

    def __repr__(self) -> str:
        return "MotifBits()" if self.threads is None else "MotifBits(threads=%r)" % (self.threads,)
