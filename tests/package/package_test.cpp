// The Debian package of ./run package, as a technician's machine takes it:
// lintian finds no error nor warning in it, its description names every
// program, every menu entry is valid and names a program and an icon of the
// package, its AppStream metadata is valid, every program has its manual
// page, it holds the technician's guide with its pictures, also as a web
// page, and the programs unpacked from it (never installed here) work against
// the simulated controller on the port that VANTREL_SERIAL_DEVICE names.
#include "end_to_end.h"
#include "port_device.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>

namespace vantrel::test_support {
namespace {

struct ToolRun {
    int status;
    QString output;  // stdout and stderr together
};

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted())
        return {-1, program + " cannot be run: ./run test installs it"};
    tool.waitForFinished(-1);
    const int status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return {status, QString::fromLocal8Bit(tool.readAll())};
}

QString packageFile()
{
    const QStringList found = QDir(VANTREL_PACKAGE_FOLDER)
                                  .entryList({QStringLiteral("vantrel-bench-tools_" VANTREL_PACKAGE_VERSION "_*.deb")});
    return found.size() == 1 ? QStringLiteral(VANTREL_PACKAGE_FOLDER "/") + found.front() : QString();
}

// `text` with "{PORTS}" made this build's folder of ports.
std::string withPorts(std::string text)
{
    const std::string ports = std::filesystem::path(serialDeviceFor(1)).parent_path().string();
    for (std::size_t at; (at = text.find("{PORTS}")) != std::string::npos;)
        text.replace(at, 7, ports);
    return text;
}

class DebianPackage : public EndToEnd {
protected:
    void SetUp() override
    {
        package = packageFile();
        ASSERT_FALSE(package.isEmpty()) << "no package in " VANTREL_PACKAGE_FOLDER ": ./run package makes it";
        const ToolRun unpack = runTool("dpkg-deb", {"-x", package, unpacked.path()});
        ASSERT_EQ(unpack.status, 0) << unpack.output.toStdString();
    }

    QString file(const QString &path) const { return unpacked.filePath(path); }

    // What `pattern` captures in the package's AppStream components, sorted.
    QStringList capturedInMetainfo(const QRegularExpression &pattern) const
    {
        const QDir metainfo(file("usr/share/metainfo"));
        QStringList captured;
        for (const QString &name : metainfo.entryList({"*.metainfo.xml"}, QDir::Files)) {
            QFile component(metainfo.filePath(name));
            if (!component.open(QIODevice::ReadOnly))
                ADD_FAILURE() << name.toStdString() << " cannot be read";
            for (const QRegularExpressionMatch &match : pattern.globalMatch(QString::fromUtf8(component.readAll())))
                captured << match.captured(1);
        }
        captured.sort();
        return captured;
    }

    QString unpackedProgram(const char *name) const { return file(QStringLiteral("usr/bin/") + QLatin1String(name)); }

    // Runs the unpacked `name` with VANTREL_SERIAL_DEVICE set to `device` for it.
    void startProgram(const char *name, const std::string &device)
    {
        QProcessEnvironment environment;
        environment.insert(kDeviceVariable, QString::fromStdString(device));
        program.emplace(desktop, unpackedProgram(name), QStringList{}, environment);
    }

    QString package;
    QTemporaryDir unpacked;
};

TEST_F(DebianPackage, LintianFindsNoErrorNorWarning)
{
    const ToolRun lintian = runTool("lintian", {"--fail-on", "error,warning", "--tag-display-limit", "0", package});
    EXPECT_EQ(lintian.status, 0) << lintian.output.toStdString();
}

// An installed package of an earlier version is upgraded by this one.
TEST_F(DebianPackage, ItsControlNamesTheVersionTheLibrariesTheFaceTheSerialPortGroupAndTheAssignmentFiles)
{
    const ToolRun control = runTool("dpkg-deb", {"--field", package});
    ASSERT_EQ(control.status, 0) << control.output.toStdString();
    for (const char *expected : {"Package: vantrel-bench-tools\n", "Version: " VANTREL_PACKAGE_VERSION "\n",
                                 "libqt6serialport6", "libqt6widgets6", "fonts-liberation2",
                                 "sudo usermod -aG dialout $USER", "~/.config/vantrel/ports", "/etc/vantrel/ports"})
        EXPECT_TRUE(control.output.contains(QLatin1String(expected))) << expected << "\n" << control.output.toStdString();
    const ToolRun newer = runTool("dpkg", {"--compare-versions", VANTREL_PACKAGE_VERSION, "gt", "1.00"});
    EXPECT_EQ(newer.status, 0) << VANTREL_PACKAGE_VERSION " does not upgrade 1.00";
    QFile copyright(file("usr/share/doc/vantrel-bench-tools/copyright"));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copyright.readAll().contains("License: Expat\n"));
}

// apt search finds each program by its name.
TEST_F(DebianPackage, ItsDescriptionNamesEveryProgram)
{
    const ToolRun description = runTool("dpkg-deb", {"--field", package, "Description"});
    ASSERT_EQ(description.status, 0) << description.output.toStdString();
    for (const QString &program : QDir(file("usr/bin")).entryList(QDir::Files)) {
        const QRegularExpression named(QStringLiteral(R"((?<![\w/-]))") + QRegularExpression::escape(program) +
                                       QStringLiteral(R"((?![\w/-]))"));
        EXPECT_TRUE(description.output.contains(named)) << program.toStdString() << "\n"
                                                        << description.output.toStdString();
    }
}

TEST_F(DebianPackage, EveryMenuEntryIsValidAndNamesAProgramAndAnIconOfThePackage)
{
    const QStringList entries = QDir(file("usr/share/applications")).entryList({"*.desktop"}, QDir::Files, QDir::Name);
    EXPECT_EQ(entries, (QStringList{"kelmor-test.desktop", "vantrel-config-com1.desktop", "vantrel-config-com2.desktop",
                                    "vantrel-config-com3.desktop", "vantrel-config-com4.desktop"}));
    for (const QString &name : entries) {
        SCOPED_TRACE(name.toStdString());
        const QString path = file("usr/share/applications/" + name);
        const ToolRun validate = runTool("desktop-file-validate", {path});
        EXPECT_EQ(validate.status, 0) << validate.output.toStdString();
        EXPECT_EQ(validate.output, "");
        QSettings entry(path, QSettings::IniFormat);
        entry.beginGroup("Desktop Entry");
        EXPECT_TRUE(QFileInfo(file("usr/bin/" + entry.value("Exec").toString())).isExecutable());
        const QString icon = entry.value("Icon").toString();
        for (const QString &picture : {"scalable/apps/" + icon + ".svg", "48x48/apps/" + icon + ".png"})
            EXPECT_TRUE(QFileInfo::exists(file("usr/share/icons/hicolor/" + picture))) << picture.toStdString();
    }
}

// The technician's guide with every picture of docs/pictures, in place of the
// developers' README; and as a web page whose every picture and link is
// found beside it, which shows each picture.
TEST_F(DebianPackage, ItsDocumentationIsTheGuideWithItsPicturesAlsoAsAWebPage)
{
    const QString documents = file("usr/share/doc/vantrel-bench-tools/");
    EXPECT_TRUE(QFileInfo::exists(documents + "guide.md"));
    EXPECT_FALSE(QFileInfo::exists(documents + "README.md"));
    const QStringList pictures = QDir(VANTREL_DOCS_FOLDER "/pictures").entryList(QDir::Files, QDir::Name);
    EXPECT_FALSE(pictures.isEmpty());
    EXPECT_EQ(QDir(documents + "pictures").entryList(QDir::Files, QDir::Name), pictures);

    QFile page(documents + "guide.html");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << "no guide.html";
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains("<title>VANTREL bench tools: the technician's guide</title>"));
    static const QRegularExpression kLink(QStringLiteral(R"re(<(img|a)\s[^>]*(src|href)="([^"]+)")re"));
    QStringList shown;
    for (const QRegularExpressionMatch &match : kLink.globalMatch(html)) {
        const QString target = match.captured(3);
        if (target.contains(':'))  // a web address or mail, not the package's
            continue;
        EXPECT_TRUE(QFileInfo(documents + target).isFile()) << target.toStdString() << " is not beside guide.html";
        if (match.captured(1) == "img")
            shown << target.section('/', 1);
    }
    shown.sort();
    shown.removeDuplicates();
    EXPECT_EQ(shown, pictures);
}

// AppStream's own check of the installed tree, as a software centre's
// catalogue is built from it; every menu entry is a component's.
TEST_F(DebianPackage, ItsAppStreamMetadataIsValidAndLaunchesEveryMenuEntry)
{
    const ToolRun validate = runTool("appstreamcli", {"validate-tree", "--no-net", unpacked.path()});
    EXPECT_EQ(validate.status, 0) << validate.output.toStdString();
    static const QRegularExpression kLaunchable(QStringLiteral(R"(<launchable type="desktop-id">([^<]+)</launchable>)"));
    EXPECT_EQ(capturedInMetainfo(kLaunchable),
              QDir(file("usr/share/applications")).entryList({"*.desktop"}, QDir::Files, QDir::Name));
}

// A software centre finds each deliverable by its command, vantrel a console
// application of its own; vantrel-sim is for trying them.
TEST_F(DebianPackage, ItsAppStreamMetadataProvidesEveryDeliverable)
{
    static const QRegularExpression kBinary(QStringLiteral("<binary>([^<]+)</binary>"));
    EXPECT_EQ(capturedInMetainfo(kBinary), (QStringList{"KELMOR_Test", "VANTREL_Config_COM1", "VANTREL_Config_COM2",
                                                        "VANTREL_Config_COM3", "VANTREL_Config_COM4", "vantrel"}));
    QFile vantrel(file("usr/share/metainfo/example.vantrel.vantrel.metainfo.xml"));
    ASSERT_TRUE(vantrel.open(QIODevice::ReadOnly));
    const QByteArray component = vantrel.readAll();
    EXPECT_TRUE(component.contains(R"(<component type="console-application">)"));
    EXPECT_TRUE(component.contains("<binary>vantrel</binary>"));
}

TEST_F(DebianPackage, UnpackedKelmorTestSweepsOnThePortTheVariableNames)
{
    startBoard({"--encode-channel"});
    startProgram("KELMOR_Test", serialDeviceFor(1));
    const auto window = desktop.findWindow(monitor_window::kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    ASSERT_TRUE(eventually([&] { return monitor_window::requestsIn(transcriptPath()).size() >= 2 * 16; }));
    // In channel order; a channel whose exchange went wrong is asked once more.
    EXPECT_EQ(monitor_window::sweepOrderFault(monitor_window::requestsIn(transcriptPath())), "");
    screenshot(*window, "package-monitor");
    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
}

TEST_F(DebianPackage, UnpackedConfigurationProgramReadsTheBoardOnThePortThePatternNames)
{
    const StoredParameters values{7, 9, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', '~'}};
    startBoard({"--parameters", sim::formatParameters(values)});
    // Port N of this build's tree, as the test and demo builds have it.
    const std::string pattern = withPorts("{PORTS}/COM{N}");
    ASSERT_EQ(serialDeviceFor(1, pattern), serialDeviceFor(1));
    startProgram("VANTREL_Config_COM1", pattern);
    const auto window = desktop.findWindow(config_window::kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    EXPECT_EQ(line(Direction::Rx), (Bytes{254, 0, 0, 254, 0, 3, 254, 0, 3}));
    EXPECT_EQ(line(Direction::Tx), Bytes{85} + config_window::readReply(values) + config_window::readReply(values));
    screenshot(*window, "package-config");
    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 0) << program->standardError().toStdString();
}

// The terminal's bench as packed: its commands on the port the variable
// names, and its manual page.
TEST_F(DebianPackage, UnpackedVantrelReadsTheBoardAndHasItsManualPage)
{
    startBoard({});
    QProcess vantrel;
    QProcessEnvironment environment;
    environment.insert(kDeviceVariable, QString::fromStdString(serialDeviceFor(1)));
    vantrel.setProcessEnvironment(environment);
    vantrel.start(unpackedProgram("vantrel"), {"read"});
    ASSERT_TRUE(vantrel.waitForFinished(static_cast<int>(std::chrono::milliseconds(kPatience).count())));
    EXPECT_EQ(vantrel.exitCode(), 0) << vantrel.readAllStandardError().toStdString();
    EXPECT_TRUE(vantrel.readAllStandardOutput().startsWith("VUX device number: 1\nDelay between characters: 20\n"));

    const ToolRun manual = runTool("zcat", {file("usr/share/man/man1/vantrel.1.gz")});
    EXPECT_EQ(manual.status, 0) << manual.output.toStdString();
    for (const char *command : {"read", "program", "restore", "sweep", "ports"})
        EXPECT_TRUE(manual.output.contains(QStringLiteral(".B vantrel ") + command)) << command;
}

// Each window program's manual page names the files that may assign its
// port a device, as vantrel(1) does.
TEST_F(DebianPackage, EveryWindowProgramsManualPageNamesTheAssignmentFiles)
{
    for (const char *program :
         {"VANTREL_Config_COM1", "VANTREL_Config_COM2", "VANTREL_Config_COM3", "VANTREL_Config_COM4", "KELMOR_Test"}) {
        SCOPED_TRACE(program);
        const ToolRun manual = runTool("zcat", {file(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program))});
        EXPECT_EQ(manual.status, 0) << manual.output.toStdString();
        const QString files = manual.output.section(".SH FILES\n", 1).section("\n.SH ", 0, 0);
        for (const char *assignments : {"~/.config/vantrel/ports", "/etc/vantrel/ports"})
            EXPECT_TRUE(files.contains(QLatin1String(assignments))) << assignments << "\n" << files.toStdString();
    }
}

// A port assigned once with the unpacked vantrel: the unpacked program, whose
// built-in device is another, finds the board there; the variable still goes
// over the file, and a line the program cannot understand is reported.
TEST_F(DebianPackage, UnpackedProgramsFollowThePortThatVantrelPortsAssigned)
{
    startBoard({});
    const ToolRun assign =
        runTool(unpackedProgram("vantrel"), {"ports", "assign", "1", QString::fromStdString(serialDeviceFor(1))});
    ASSERT_EQ(assign.status, 0) << assign.output.toStdString();
    const QString assignments = qEnvironmentVariable("XDG_CONFIG_HOME") + "/vantrel/ports";
    EXPECT_TRUE(assign.output.contains(" in " + assignments)) << assign.output.toStdString();

    program.emplace(desktop, unpackedProgram("VANTREL_Config_COM1"));
    const auto window = desktop.findWindow(config_window::kCaption, kPatience);
    ASSERT_TRUE(window) << program->standardError().toStdString();
    EXPECT_EQ(line(Direction::Rx), (Bytes{254, 0, 0, 254, 0, 3, 254, 0, 3}));
    desktop.closeWindow(*window);
    ASSERT_TRUE(program->waitForExit(kPatience));

    struct Case {
        const char *name;
        std::string variable;  // empty: unset
        std::string fileLine;  // added to the file; empty: none
        std::string report;
    } cases[] = {
        {"the variable over the file", withPorts("{PORTS}/ttyUSB{N-1}"), "",
         withPorts("VANTREL_SERIAL_DEVICE={PORTS}/ttyUSB{N-1} chose this device")},
        {"a line that cannot be understood", "", "COM2 /dev/ttyUSB1",
         "line 2 of " + assignments.toStdString() + ": \"COM2\" is no port number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fileLine.empty()) {
            QFile file(assignments);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QByteArray::fromStdString(c.fileLine + "\n"));
        }
        if (c.variable.empty())
            program.emplace(desktop, unpackedProgram("VANTREL_Config_COM1"));
        else
            startProgram("VANTREL_Config_COM1", c.variable);
        const auto message = desktop.findWindow("VANTREL_Config_COM1", kPatience);
        ASSERT_TRUE(message) << program->standardError().toStdString();
        EXPECT_TRUE(program->standardError().contains(QString::fromStdString(c.report)))
            << program->standardError().toStdString();
        desktop.closeWindow(*message);
        ASSERT_TRUE(program->waitForExit(kPatience));
        EXPECT_EQ(program->exitStatus(), 1);
    }
}

// A value of the variable that names no device, or a device that is not
// there: the report names the variable and its value, the program ends with
// status 1, and nothing goes out on the line.
struct VariableFault {
    const char *name;
    const char *program;
    std::string value;   // "{PORTS}": this build's port folder
    std::string report;  // found on stderr, "{PORTS}" as in value

    friend void PrintTo(const VariableFault &fault, std::ostream *out) { *out << fault.name; }
};


class DebianPackageWithVariable : public DebianPackage, public ::testing::WithParamInterface<VariableFault> {};

TEST_P(DebianPackageWithVariable, ReportsTheVariableAndWritesNothing)
{
    const VariableFault &fault = GetParam();
    startBoard({});
    const std::string report = withPorts(fault.report);
    startProgram(fault.program, withPorts(fault.value));
    const auto message = desktop.findWindow(fault.program, kPatience);
    ASSERT_TRUE(message) << program->standardError().toStdString();
    EXPECT_TRUE(program->standardError().contains(QString::fromStdString(report)))
        << program->standardError().toStdString();
    desktop.closeWindow(*message);
    ASSERT_TRUE(program->waitForExit(kPatience));
    EXPECT_EQ(program->exitStatus(), 1);
    EXPECT_EQ(line(Direction::Rx), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Values, DebianPackageWithVariable,
    ::testing::Values(
        VariableFault{"UnknownPlaceholder", "KELMOR_Test", "{PORTS}/COM{M}",
                      "Serial port 1 cannot be opened: VANTREL_SERIAL_DEVICE={PORTS}/COM{M} names no device: \"{M}\" "
                      "is no placeholder.\n"},
        VariableFault{"UnclosedBrace", "VANTREL_Config_COM1", "{PORTS}/COM{N",
                      "Serial port 1 cannot be opened: VANTREL_SERIAL_DEVICE={PORTS}/COM{N names no device: its brace "
                      "\"{\" is not closed.\n"},
        VariableFault{"DeviceNotThere", "VANTREL_Config_COM1", "{PORTS}/ttyUSB{N-1}",
                      "Serial port 1 cannot be opened: {PORTS}/ttyUSB0 is not there.\n"
                      "Check that the serial adapter is plugged in, then start this program again.\n"
                      "\n"
                      "VANTREL_SERIAL_DEVICE={PORTS}/ttyUSB{N-1} chose this device.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vantrel::test_support
