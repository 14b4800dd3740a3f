#!/usr/bin/env python3
"""Writes the queries of scripts/bench_threads' varied look-ups, one a line
(the parameters of the method after the session, as XML): names or numbers
over the fixture's 1,000 contacts (name BenchN, first name GivenN, company
Company(N mod 50), number 0301(1000000+N)), shuffled, at most the count.

  lookup_queries.py names|numbers FILE COUNT

Each name query finds at least 30 contacts (a reply of 30): one to three
parts of three characters or more, each matching anywhere in the name, the
first name or the company, ascending and descending. Each number query finds
the one contact of a stored number: as dialled, exact, and typed with a
separator or in groups.
"""
import itertools
import random
import sys
from collections import defaultdict

kind, out, want = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(4)
lines = []
if kind == "names":
    fields = [("Bench%d" % i, "Given%d" % i, "Company%d" % (i % 50)) for i in range(1, 1001)]
    sets = defaultdict(set)
    for i, c in enumerate(fields):
        for v in c:
            for a in range(len(v)):
                for b in range(a + 3, len(v) + 1):
                    sets[v[a:b]].add(i)
    singles = sorted(s for s in sets if len(sets[s]) >= 30)
    queries = [(s,) for s in singles]
    queries += [p for p in itertools.combinations(singles, 2) if len(sets[p[0]] & sets[p[1]]) >= 30]
    triples = list(itertools.combinations(singles, 3))
    rng.shuffle(triples)
    for t in triples:
        if len(queries) * 2 >= want:
            break
        if len(sets[t[0]] & sets[t[1]] & sets[t[2]]) >= 30:
            queries.append(t)
    for q in queries:
        text = ",".join(q)
        lines.append('<name xsi:type="xsd:string">%s</name>' % text)
        lines.append('<name xsi:type="xsd:string">%s</name><desc xsi:type="xsd:boolean">1</desc>' % text)
elif kind == "numbers":
    for i in range(1, 1001):
        n = "0301%d" % (1000000 + i)
        lines.append('<number xsi:type="xsd:string">%s</number>' % n)
        lines.append('<number xsi:type="xsd:string">%s</number><exact xsi:type="xsd:boolean">1</exact>' % n)
        for sep in " -/.":
            for at in range(3, 9):
                lines.append('<number xsi:type="xsd:string">%s%s%s</number>' % (n[:at], sep, n[at:]))
        lines.append('<number xsi:type="xsd:string">(%s) %s</number>' % (n[:3], n[3:]))
        lines.append('<number xsi:type="xsd:string">%s %s %s</number>' % (n[:4], n[4:7], n[7:]))
else:
    sys.exit("lookup_queries.py: names or numbers")
rng.shuffle(lines)
with open(out, "w") as f:
    f.write("\n".join(lines[:want]) + "\n")
print(min(len(lines), want))
