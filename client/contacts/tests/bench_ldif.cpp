// The LDIF reader on 10,000 records as ldapsearch -L writes them (a comment
// header, "version: 1", Base64 values of non-ASCII names, values folded at
// 76 columns), fed in 4 KiB chunks as the LDAP source reads the tool's
// output; reports MB/s of input.
#include "client/baselib/tests/support/bench_main.h"
#include "client/contacts/ldif.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

// A line folded as ldapsearch folds it: 76 columns, continuations begin with a blank.
void addLine(QByteArray& out, const QByteArray& line) {
    out += line.left(76) + '\n';
    for (qsizetype i = 76; i < line.size(); i += 75) out += ' ' + line.mid(i, 75) + '\n';
}

QByteArray ldapsearchOutput(int records) {
    QByteArray out =
        "version: 1\n\n#\n# LDAPv3\n# base <dc=contact> with scope subtree\n"
        "# filter: (objectClass=inetOrgPerson)\n# requesting: cn sn mail telephoneNumber\n#\n\n";
    for (int i = 0; i < records; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "# " + n + ", contact\n";
        addLine(out, "dn: uid=" + n + ",dc=contact");
        if (i % 3 == 0) addLine(out, "cn:: " + ("Jürgen Müller " + n).toBase64());
        else addLine(out, "cn: Mei Wong " + n);
        addLine(out, "sn: Wong");
        addLine(out, "mail: person" + n + "@example.org");
        addLine(out, "telephoneNumber: +49 30 " + QByteArray::number(1000000 + i));
        addLine(out, "description: " + QByteArray("a note long enough to be folded by the tool ").repeated(3) + n);
        out += '\n';
    }
    return out + "# search result\nsearch: 2\nresult: 0 Success\n\n# numResponses: " + QByteArray::number(records + 1) +
           "\n# numEntries: " + QByteArray::number(records) + "\n";
}

void BM_LdifReader10000(benchmark::State& state) {
    const QByteArray bytes = ldapsearchOutput(10000);
    const QString text = QString::fromLatin1(bytes);
    constexpr qsizetype kChunk = 4096;
    qint64 records = 0;
    for (auto _ : state) {
        QnvLDIF ldif;
        int count = 0;
        QObject::connect(&ldif, &QnvLDIF::record, [&](QnvLDIFRecord&) { ++count; });
        for (qsizetype i = 0; i < text.size(); i += kChunk) ldif.append(text.mid(i, kChunk));
        ldif.done();
        if (count != 10000) return state.SkipWithError("wrong record count");
        records += count;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
    state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LdifReader10000)->Unit(benchmark::kMillisecond);

}  // namespace

NV_QT_BENCHMARK_MAIN()
