# The plain awk way to cut the last n residues of each record (n from -v n=),
# filled on the left with "A": the yardstick TailCut is measured against.
/>/ { if (seq != "") emit(); head = $0; seq = ""; next }
{ sub(/\r$/, ""); seq = seq $0; if (length(seq) > 2 * n) seq = substr(seq, length(seq) - n + 1) }
END { if (seq != "") emit() }
function emit(  fill) {
    print head
    if (length(seq) >= n) { print substr(seq, length(seq) - n + 1); return }
    fill = ""
    while (length(fill) + length(seq) < n) fill = fill "A"
    print fill seq
}
