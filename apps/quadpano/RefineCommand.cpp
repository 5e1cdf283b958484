// quadpano calib refine: correct a calibration from the photos' overlaps.
#include "BatchPlan.h"
#include "Commands.h"

#include "calib/RefineJob.h"
#include "support/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {

using qpcli::printLine;
using qpcli::Words;

// Printed unchanged with fputs on --help or -h. It is not sent through printLine, which would show
// each newline as \n.
QString refineHelp()
{
    return Words::tr(
        "usage: quadpano calib refine --calib RIG.pts (PHOTO0 PHOTO1 PHOTO2 PHOTO3 | --sources FILE | --shots DIR)\n"
        "                             -o REFINED.pts [--json REPORT.json]\n"
        "\n"
        "Corrects a calibration that no longer fits the camera (seams with steps after a knock,\n"
        "a temperature change or a firmware update) from the photos themselves: points are\n"
        "matched where neighbouring lenses overlap, and each lens's angles, field of view and\n"
        "centre are adjusted until the matches agree. The rig as a whole keeps its orientation.\n"
        "Shots with much detail near the seams and above and below the camera work best;\n"
        "--shots pools several shots (a folder of shot folders, as batch reads it).\n"
        "\n"
        "The refined file is written only when it is better; otherwise the command says why\n"
        "(too few matches, a worse or unstable solution) and exits with 3.\n"
        "\n"
        "options:\n"
        "  --calib FILE       the current calibration\n"
        "  --sources FILE     a source information file naming the four photos\n"
        "  --shots DIR        a folder of shot folders (sources.txt or four photos each)\n"
        "  -o, --output FILE  the refined calibration to write\n"
        "  --json FILE        also write the report as JSON\n");
}

// Returns ExitUsage, so a caller can write `return usage(...)` in a single step.
int usage(const QString& why)
{
    printLine(stderr, Words::tr("quadpano calib refine: %1 (see 'quadpano calib refine --help')").arg(why));
    return qpcli::ExitUsage;
}

// Takes either "--name=value" or "--name value". In the second form it advances i past the value,
// so the caller's loop skips it. An empty value is refused in both forms: "--calib=" and a
// trailing "--calib" both give "needs a value".
bool takeValue(const QStringList& args, int& i, const QString& name, QString* value, QString* why)
{
    const QString& a = args[i];
    if (a.startsWith(name + QLatin1Char('='))) {
        *value = a.mid(name.size() + 1);
    } else if (a == name && i + 1 < args.size()) {
        *value = args[++i];
    } else {
        *why = Words::tr("%1 needs a value").arg(name);
        return false;
    }
    if (value->isEmpty()) {
        *why = Words::tr("%1 needs a value").arg(name);
        return false;
    }
    return true;
}

} // namespace

// Reads the options, requires --calib, -o and exactly one way of naming photos, builds a RefineJob
// from them, and refuses an output that is the calibration. It then runs the job, prints the
// report and the optional JSON, and writes the refined file only when the result is better.
int qpcli::runCalibRefine(const QStringList& args)
{
    QString calib, sources, shotsDir, output, json;
    QStringList photos;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(qPrintable(refineHelp()), stdout);
            return ExitOk;
        }
        QString why;
        QString* target = nullptr;
        // The name is the part before the first '=', so "--calib=a=b" selects --calib and
        // takeValue keeps "a=b" as the value.
        QString name = a.section(QLatin1Char('='), 0, 0);
        if (name == QLatin1String("--calib"))
            target = &calib;
        else if (name == QLatin1String("--sources"))
            target = &sources;
        else if (name == QLatin1String("--shots"))
            target = &shotsDir;
        else if (name == QLatin1String("-o") || name == QLatin1String("--output"))
            target = &output;
        else if (name == QLatin1String("--json"))
            target = &json;
        if (target) {
            // Empty values are refused, so a target that already holds text means the option was
            // given before.
            if (!target->isEmpty())
                return usage(Words::tr("%1 given twice").arg(name));
            if (!takeValue(args, i, name, target, &why))
                return usage(why);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return usage(Words::tr("unknown option '%1'").arg(a));
        } else {
            photos << a;
        }
    }
    if (calib.isEmpty())
        return usage(Words::tr("--calib FILE is required"));
    if (output.isEmpty())
        return usage(Words::tr("-o REFINED.pts is required"));
    // Adds up the ways of naming photos that were used: four photos, --sources and --shots.
    // Exactly one must be given, so 0 and 2 are both refused.
    const int inputs = (photos.isEmpty() ? 0 : 1) + (sources.isEmpty() ? 0 : 1) + (shotsDir.isEmpty() ? 0 : 1);
    if (inputs != 1)
        return usage(Words::tr("give the photos one way: four photos, --sources FILE or --shots DIR"));
    if (!photos.isEmpty() && photos.size() != 4)
        return usage(Words::tr("%1 photos given; a shot has four").arg(photos.size()));

    qp::RefineJob job;
    job.calibration = calib;
    QString why;
    if (!photos.isEmpty()) {
        job.shots.push_back({QStringLiteral("photos"), photos});
    } else if (!sources.isEmpty()) {
        QByteArray bytes;
        QStringList paths;
        if (!qp::readRegularFile(sources, qp::kMaxSourceListBytes, &bytes, &why, Words::tr("source list")) ||
            !qp::parseSourceList(bytes, &paths, &why)) {
            printLine(stderr, QStringLiteral("quadpano calib refine: %1: %2").arg(qp::displayPath(sources), why));
            return ExitInput;
        }
        // Paths in the list are taken relative to the folder holding the list file, not to the
        // current folder.
        const QDir dir = QFileInfo(sources).absoluteDir();
        QStringList resolved;
        for (const QString& p : paths)
            resolved << dir.filePath(p);
        // The shot takes the list file's own name, for example "sources.txt".
        job.shots.push_back({QFileInfo(sources).fileName(), resolved});
    } else {
        QList<BatchShot> shots;
        if (!listShots(shotsDir, QString(), &shots, &why)) {
            printLine(stderr, QStringLiteral("quadpano calib refine: %1: %2").arg(qp::displayPath(shotsDir), why));
            return ExitInput;
        }
        for (const BatchShot& s : shots) {
            // A shot that has a problem is reported and skipped. The other shots still go into the
            // job.
            if (!s.problem.isEmpty()) {
                printLine(stderr, Words::tr("quadpano calib refine: shot %1 left out: %2").arg(s.name, s.problem));
                continue;
            }
            job.shots.push_back({s.name, s.photos});
        }
        // The command fails only when every shot was left out, or when the folder held no shots at
        // all.
        if (job.shots.empty()) {
            printLine(stderr, Words::tr("quadpano calib refine: %1 holds no usable shot").arg(qp::displayPath(shotsDir)));
            return ExitInput;
        }
    }
    // This is checked before the refine runs, so that an output which would replace the
    // calibration being read is refused without any wasted work.
    if (qp::sameFile(calib, output)) {
        printLine(stderr, Words::tr("quadpano calib refine: %1 is the calibration read; it would be overwritten")
                              .arg(qp::displayPath(output)));
        return ExitOutput;
    }

    // The job's progress lines go to standard output as they arrive.
    const qp::RefineJobResult result = qp::runRefineJob(job, [](const QString& line) { printLine(stdout, line); });
    if (result.failed) {
        printLine(stderr, QStringLiteral("quadpano calib refine: ") + result.error);
        return ExitInput;
    }
    // The report and the JSON come before the better check, so a refused refinement still leaves
    // its report behind.
    const QStringList report = qp::refineReport(result);
    for (const QString& line : report)
        printLine(stdout, line);
    if (!json.isEmpty() && !qp::writeFileAtomic(json, qp::refineReportJson(result), &why)) {
        printLine(stderr, QStringLiteral("quadpano calib refine: ") + why);
        return ExitOutput;
    }
    // A result that is not better writes no calibration. It exits with ExitInput and gives the
    // job's reason for refusing.
    if (!result.better) {
        printLine(stderr, Words::tr("quadpano calib refine: nothing written: %1").arg(result.refusal));
        return ExitInput;
    }
    if (!qp::writeCalibrationFile(output, result.refined, &why)) {
        printLine(stderr, QStringLiteral("quadpano calib refine: ") + why);
        return ExitOutput;
    }
    printLine(stdout, Words::tr("wrote %1").arg(qp::displayPath(output)));
    return ExitOk;
}
