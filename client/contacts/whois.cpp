#include "client/contacts/whois.h"

#include "client/baselib/settings.h"

#include <QDebug>

namespace {
QList<WhoIsFactory*>& registry() {
    static QList<WhoIsFactory*> list;
    return list;
}
int nextRequestId = 0;
int sourceTimeoutMs = 10000;
WhoIsManager* theManager = nullptr;

// An answer that holds only failed-lookup entries (notStored 2) names nobody.
bool namesSomebody(const ContactObjectArray& answer) {
    for (const ContactObject& c : answer)
        if (c.notStored != 2) return true;
    return false;
}
}  // namespace

QnvSettingsManager* WhoIsEnv::settings = nullptr;
QnvObjectCache* WhoIsEnv::cache = nullptr;
std::function<QString(const QString&, const QString&)> WhoIsEnv::sessionParameter;
std::function<QString()> WhoIsEnv::areaCode;
std::function<QString(const QString&)> WhoIsEnv::openSecret, WhoIsEnv::sealSecret;
std::function<void(const QString&, int)> WhoIsEnv::errorLog;
std::function<QPixmap(const QString&, int)> WhoIsEnv::extensionPixmap;
std::function<QString(const QString&)> WhoIsEnv::extensionName;

QString WhoIsEnv::parameter(const QString& key, const QString& def) {
    return sessionParameter ? sessionParameter(key, def) : def;
}

void WhoIsEnv::logError(const QString& text, int errorClass) {
    if (errorLog)
        errorLog(text, errorClass);
    else
        qWarning().noquote() << text;
}

int WhoIsEnv::readInt(const QString& group, const QString& key, int def) {
    return settings ? settings->readInt(group, key, def) : def;
}

QString WhoIsEnv::readString(const QString& group, const QString& key, const QString& def) {
    return settings ? settings->readString(group, key, def) : def;
}

QString WhoIsSearchCondList::toString() const {
    QStringList pairs;
    for (auto it = constBegin(); it != constEnd(); ++it) pairs << it.key() + '=' + it.value();
    return pairs.join('|');
}

void WhoIsFactory::registerFactory(WhoIsFactory* factory) { registry().append(factory); }
const QList<WhoIsFactory*>& WhoIsFactory::factories() { return registry(); }
void WhoIsFactory::clearRegistry() {
    qDeleteAll(registry());
    registry().clear();
}

void WhoIsRequest::setSourceTimeout(int ms) { sourceTimeoutMs = ms; }
int WhoIsRequest::sourceTimeout() { return sourceTimeoutMs; }

WhoIsRequest::WhoIsRequest(const WhoIsSearchCondList& conditions, const QStringList& sources, int mode)
    : id_(nextRequestId++), mode_(mode), conditions_(conditions), sources_(sources) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &WhoIsRequest::sourceTimedOut);
}

WhoIsRequest::~WhoIsRequest() = default;

void WhoIsRequest::execute() { nextSource(); }

void WhoIsRequest::nextSource() {
    const QList<WhoIsFactory*>& factories = registry();
    while (position_ < factories.size()) {
        WhoIsFactory* f = factories[position_++];
        if (!sources_.isEmpty() && !sources_.contains(f->name())) continue;
        current_ = f->create();
        owned_.emplace_back(current_);
        connect(current_, &WhoIs::result, this, &WhoIsRequest::gotResult);
        QTimer::singleShot(0, this, &WhoIsRequest::doLookup);
        return;
    }
    current_ = nullptr;
    deadline_.stop();
    finished_ = true;
}

void WhoIsRequest::doLookup() {
    if (!current_) return;
    deadline_.start(sourceTimeoutMs);
    WhoIs* asked = current_;
    asked->query(conditions_);
}

void WhoIsRequest::gotResult(ContactObjectArray& answer) {
    // Only the source asked last may answer (one that timed out is gone).
    if (sender() && sender() != current_) return;
    deadline_.stop();
    if (current_) disconnect(current_, &WhoIs::result, this, &WhoIsRequest::gotResult);
    results_ = answer;
    const bool hit = mode_ == FirstHit ? namesSomebody(answer) : !answer.isEmpty();
    if (!hadHit_ && hit) {
        firstHit_ = hadHit_ = true;
    } else {
        firstHit_ = false;
    }
    total_ += static_cast<int>(answer.size());
    if (hit) {
        if (mode_ == FirstHit) {
            finished_ = true;
            firstHit_ = true;
            current_ = nullptr;
            emit resultsAvailable(this);
            return;
        }
        emit resultsAvailable(this);
        nextSource();
        return;
    }
    if (mode_ == FirstHit) {
        // A failed-lookup entry neither stops the chain nor is reported as a hit.
        total_ -= static_cast<int>(answer.size());
        results_.clear();
    }
    nextSource();
    if (finished_) emit resultsAvailable(this);
}

void WhoIsRequest::sourceTimedOut() {
    if (!current_) return;
    qDebug().noquote() << "WhoIsRequest: no answer from a source within" << sourceTimeoutMs << "ms";
    WhoIs* silent = current_;
    current_ = nullptr;
    for (auto it = owned_.begin(); it != owned_.end(); ++it) {
        if (it->get() != silent) continue;
        it->release()->deleteLater();
        owned_.erase(it);
        break;
    }
    ContactObjectArray none;
    results_ = none;
    firstHit_ = false;
    nextSource();
    if (finished_) emit resultsAvailable(this);
}

WhoIsManager::WhoIsManager() {
    theManager = this;
    connect(&timer_, &QTimer::timeout, this, &WhoIsManager::cleanUp);
    timer_.start(kCleanUpMs);
}

WhoIsManager::~WhoIsManager() {
    requests_.clear();
    WhoIsFactory::clearRegistry();
    if (theManager == this) theManager = nullptr;
}

WhoIsManager* WhoIsManager::instance() { return theManager; }

int WhoIsManager::query(QObject* receiver, const WhoIsSearchCondList& conditions, const QStringList& sources,
                        int mode) {
    auto request = std::make_unique<WhoIsRequest>(conditions, sources, mode);
    WhoIsRequest* r = request.get();
    if (receiver)
        connect(r, SIGNAL(resultsAvailable(WhoIsRequest*)), receiver, SLOT(whoIsResult(WhoIsRequest*)));
    requests_.push_back(std::move(request));
    QTimer::singleShot(0, r, &WhoIsRequest::execute);
    return r->id();
}

bool WhoIsManager::anySearchableSource() const {
    for (WhoIsFactory* f : registry())
        if ((f->capabilities() & WhoIsFactory::FieldSearch) && f->isEnabled()) return true;
    return false;
}

void WhoIsManager::cleanUp() {
    std::erase_if(requests_, [](const std::unique_ptr<WhoIsRequest>& r) { return r->finished(); });
}
