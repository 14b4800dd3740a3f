// The client tests' real server: nvsock (run option -m) in a folder of its
// own with the simulated PBX in the test process (the control-port tests'
// rig), the PBX's demo configuration loaded as the pool "local", and
// users.xml with the administrator and mia, an ordinary user with the
// extensions 11 and 12 whose password holds a backslash and a double quote.
// Header-only, for every client folder's tests (link pbxsim_lib).
#pragma once

#include "client/baselib/settings.h"
#include "client/link/tests/support/plain_secrets.h"
#include "server/cti/tests/ctrl_rig.h"
#include "tools/pbxsim/pool.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace client_test {

inline const char* kAdminPassword = "adminpw";
inline const char* kMiaPassword = "m\\i\"a";

inline const char* kLinkUsersXml = R"(<?xml version="1.0"?>
<users>
<user><name>admin</name><password>adminpw</password><number>1</number><right name="admin">1</right><right name="phone">*</right></user>
<user><name>mia</name><password>m\i&quot;a</password><number>2</number><right name="phone">#11#12#</right><right name="chat">1</right></user>
</users>
)";

class LinkRig : public cti_test::nvsock_rig {
public:
    explicit LinkRig(const std::string& name) : nvsock_rig(name) { users_xml = kLinkUsersXml; }

    // Starts the PBX and nvsock, loads the demo pool and waits for the PBX
    // link; an empty text, else what went wrong.
    QString startAll() {
        std::string error;
        if (!start(error)) return QString::fromStdString(error);
        if (!wait_link()) return "the PBX link did not come up\n" + QString::fromStdString(log());
        if (!pbxsim::write_pool_file((dir / "local.lnvf").string(), pbxsim::demo_table(), error))
            return QString::fromStdString(error);
        auto job = login("jobadmin:adminpw", "127.0.0.1", error);
        if (!job) return QString::fromStdString(error);
        job->send("create num=\"1\" job1=\"job_cfgpool 0 load local " + (dir / "local.lnvf").string() + "\"\n");
        if (job->line() != "ok nr=\"1\" \n") return "the pool job was not created";
        bool done = false;
        std::string progress;
        const auto deadline = cti_test::clock_type::now() + std::chrono::seconds(60);
        while (!done && cti_test::clock_type::now() < deadline) {
            job->send("progress nr=\"1\"\n");
            progress = job->line().value_or("");
            done = progress.find("state=\"5\"") != std::string::npos;
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between polls
        }
        if (!done) return QString::fromStdString("the pool job did not end: " + progress);
        return QString();
    }

    // The CTI command texts the PBX received, in order.
    QStringList ctiCommands() {
        QStringList out;
        for (const pbxsim::LogEntry& e : pbx->log().snapshot())
            if (e.kind == 'F' && e.opcode == 0x72 && e.data.size() >= 2)
                out << QString::fromLatin1(reinterpret_cast<const char*>(e.data.data()) + 1,
                                           static_cast<qsizetype>(e.data.size()) - 2);
        return out;
    }
    // Sends a CTI record (kind X: CTI version 3) from the PBX; true when taken.
    bool record(const std::string& i1, const std::string& i2, const std::string& i3 = "") {
        return pbx->command("cti-record X \"" + i1 + "\" \"" + i2 + "\" \"" + i3 + "\"") == "ok";
    }
};

// Points a client's settings at the rig: its control and web ports, the user
// and the password (kept as it stands: tests read it unsealed).
inline void writeLinkSettings(QnvSettingsManager& settings, const LinkRig& rig, const QString& user,
                              const QString& password) {
    settings.writeString("server", "host", "127.0.0.1");
    settings.writeInt("server", "port", rig.port());
    settings.writeInt("server", "http_port", rig.base + 80);
    settings.writeString("server", "user", user);
    settings.writeString("server", "password", password);
}

// Starts a rig of its own with the contact application on and points a new
// client's settings at it as the user (the password as it stands: the link
// is to be handed PlainSecrets); an empty text, else what went wrong.
inline QString startContactRig(std::unique_ptr<LinkRig>& rig, std::unique_ptr<QnvSettingsManager>& settings,
                               const std::string& name, const QString& user = "mia",
                               const QString& password = kMiaPassword) {
    rig = std::make_unique<LinkRig>(name);
    rig->ini_extra = "[app]\ncontact=1\n";
    const QString error = rig->startAll();
    if (!error.isEmpty()) return error;
    settings = std::make_unique<QnvSettingsManager>(false);
    writeLinkSettings(*settings, *rig, user, password);
    return QString();
}

}  // namespace client_test
