"""Reading the cache listing that repr(WaveCache) prints."""


def cache_entries(wc, section="real_cache"):
    """(name, offset, features) of every cached vector listed by repr(wc)."""
    real, cplx = repr(wc).split("\ncomplex_cache:\n")
    text = real.split("real_cache:\n")[1] if section == "real_cache" else cplx
    entries, name, offset = [], None, None
    for line in text.splitlines():
        if line.startswith("      ["):
            entries.append((name, offset, [int(v) for v in line.strip()[1:-1].split()]))
        elif line.startswith("    "):
            offset = int(line.strip()[:-1])
        elif line.startswith("  "):
            name = line.strip()[:-1]
    return entries
