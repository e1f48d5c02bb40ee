# One row per protein without --records (docs/performance.md): each wrapped
# sequence joined onto one line, for MotifBits to read.
/>/ { if (seq != "") print seq; seq = ""; print; next }
{ sub(/\r$/, ""); seq = seq $0 }
END { if (seq != "") print seq }
