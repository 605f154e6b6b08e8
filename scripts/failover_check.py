#!/usr/bin/env python3
"""Reads the event log of user_update_load (bench/security) for the failover
proofs (scripts/failover_proof.sh) and says whether a stretch of it holds up.

    failover_check.py saves LOG USERS [AT]  every acknowledged save is stored
                                            (by AT, when the listing began)
    failover_check.py ride LOG AT [END]     terminals rode through an outage
                                            that began at AT (ms since epoch)
    failover_check.py reconnect LOG AT      terminals cut at AT came back

USERS is the output of `quorvane user list`. Each check prints one line of
figures and, for each fault, a line starting with "FAULT"; the exit status is
1 when there is one.
"""

import collections
import sys


def events(path):
    out = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 6)
            if parts and parts[0]:
                out.append(parts)
    return out


def faults_end(faults):
    for f in faults:
        print("FAULT " + f)
    return 1 if faults else 0


def number(value):
    return int(value[1:]) if value and value[1:].isdigit() else -1


def check_saves(log, users_file, listed_at=None):
    """The store holds, for each user, the last save its terminal was told
    of, or the one it sent after that and never heard back about. With
    LISTED_AT (ms since epoch: when the listing began, the terminals still
    saving) it holds that save or a later one."""
    listed_at = int(listed_at) if listed_at else None
    told = {}  # user -> last acknowledged value
    after = collections.defaultdict(set)  # user -> values sent after it, unanswered
    count = 0
    for e in events(log):
        if e[0] == "save" and (listed_at is None or int(e[5]) <= listed_at):
            told[e[2]] = e[3]
            after[e[2]] = set()
            count += 1
        elif e[0] == "unknown" and e[2] in told:
            after[e[2]].add(e[3])
    stored = {}
    with open(users_file) as f:
        for line in f:
            fields = line.split()
            # USER TYPE FIRST LAST
            if len(fields) >= 4 and fields[0] in told:
                stored[fields[0]] = fields[-1]
    faults = []
    for user, value in sorted(told.items()):
        have = stored.get(user)
        if listed_at is not None:
            held = number(have) >= number(value)
        else:
            held = have == value or have in after[user]
        if not held:
            faults.append("%s: told %s was saved, the store holds %s" % (user, value, have))
    print("saves: %d acknowledged, %d users, %d not stored" % (count, len(told), len(faults)))
    return faults_end(faults)


def check_ride(log, at, end=None):
    """No key that started after AT (until END) was answered with an abend or
    lost, and every terminal saved again after AT. Prints the write outage:
    the longest a terminal went without being told of a save, over the saves
    around AT (from the last before AT to the first that began after it)."""
    at = int(at)
    end = int(end) if end else None
    faults = []
    terminals = set()
    last_before = {}  # terminal -> when its last save before AT was told
    outage = {}  # terminal -> its longest gap between told saves after that
    previous = {}
    for e in events(log):
        kind, t = e[0], e[1]
        terminals.add(t)
        if kind in ("abend", "lost"):
            start = int(e[2])
            if start >= at and (end is None or start <= end):
                faults.append("%s: a key at +%d ms: %s %s" % (t, start - at, kind, " ".join(e[4:])))
        elif kind == "refused":
            when = int(e[2])
            if when >= at and (end is None or when <= end):
                faults.append("%s: cut at +%d ms and refused: %s" % (t, when - at, " ".join(e[3:])))
        elif kind == "save":
            start, done = int(e[4]), int(e[5])
            if done < at:
                last_before[t] = done
            elif end is None or start <= end:
                gap = done - previous.get(t, last_before.get(t, at))
                outage[t] = max(outage.get(t, 0), gap)
            previous[t] = done
    for t in sorted(terminals - set(outage)):
        faults.append("%s: never saved again after the outage began" % t)
    worst = max(outage.values(), default=-1)
    print("ride: %d terminals; write outage %.2f s (the longest a terminal waited between saves "
          "it was told of)" % (len(terminals), worst / 1000))
    return faults_end(faults)


def check_reconnect(log, at):
    """Terminals whose connection ended at AT (their region killed) signed on
    again through the same address and saved; prints how long that took."""
    at = int(at)
    cut, back, saved = {}, {}, {}
    for e in events(log):
        kind, t = e[0], e[1]
        if kind in ("lost", "abend") and int(e[3]) >= at and t not in cut:
            cut[t] = int(e[3])
        elif kind == "signon" and t in cut and t not in back and int(e[3]) >= cut[t]:
            back[t] = int(e[3])
        elif kind == "save" and t in back and t not in saved:
            saved[t] = int(e[5])
    faults = []
    if not cut:
        faults.append("no terminal lost its connection when its region was killed")
    for t in sorted(cut):
        if t not in saved:
            faults.append("%s: cut at +%d ms, never saved again" % (t, cut[t] - at))
    slowest = max((saved[t] - at for t in saved), default=-1)
    print("reconnect: %d terminals cut, %d signed on again and saved; the last saving again "
          "at +%.2f s" % (len(cut), len(saved), slowest / 1000))
    return faults_end(faults)


def main(argv):
    if len(argv) >= 4 and argv[1] == "saves":
        return check_saves(argv[2], argv[3], argv[4] if len(argv) > 4 else None)
    if len(argv) >= 4 and argv[1] == "ride":
        return check_ride(argv[2], argv[3], argv[4] if len(argv) > 4 else None)
    if len(argv) >= 4 and argv[1] == "reconnect":
        return check_reconnect(argv[2], argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
