/*
 * Runs a who-is lookup, from the registry of sources to the report of their answers. The manager
 * owns the requests and starts each from the event loop; a request creates one source per matching
 * factory and asks them all. gotResult stores an answer, deliver decides which stored answers may
 * be reported now, and report updates the counters and emits the signal. Sources still silent at
 * the deadline become failed answers and take the same path. The WhoIsEnv defaults stand in when
 * there is no client.
 */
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
    // One real contact beside a failed-lookup entry makes the answer a hit; an empty answer is
    // none.
    for (const ContactObject& c : answer)
        if (c.notStored != 2) return true;
    return false;
}
}  // namespace

const WhoIsEnv& WhoIsEnv::none() {
    static const WhoIsEnv empty;
    return empty;
}

QString WhoIsEnv::parameter(const QString&, const QString& def) const { return def; }
QString WhoIsEnv::areaCode() const { return QString(); }
QString WhoIsEnv::openSecret(const QString&) const { return QString(); }
QString WhoIsEnv::sealSecret(const QString& plain) const { return plain; }
void WhoIsEnv::logError(const QString& text, int) const { qWarning().noquote() << text; }
QPixmap WhoIsEnv::extensionPixmap(const QString&, int) const { return QPixmap(); }
QString WhoIsEnv::extensionName(const QString&) const { return QString(); }

int WhoIsEnv::readInt(const QnvSettingsManager* settings, const QString& group, const QString& key, int def) {
    return settings ? settings->readInt(group, key, def) : def;
}

QString WhoIsEnv::readString(const QnvSettingsManager* settings, const QString& group, const QString& key,
                             const QString& def) {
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

void WhoIsRequest::execute() {
    for (WhoIsFactory* f : registry()) {
        if (!sources_.isEmpty() && !sources_.contains(f->name())) continue;
        Asked a;
        a.factory = f;
        a.source.reset(f->create());
        connect(a.source.get(), &WhoIs::result, this, &WhoIsRequest::gotResult);
        asked_.push_back(std::move(a));
    }
    if (asked_.empty()) {
        // With no source to ask nothing is emitted; the flag alone lets the manager's clean-up
        // delete the request.
        finished_ = true;
        return;
    }
    // The queries start in a later pass of the event loop, when asked_ is complete. deliver holds
    // references into asked_, so it must not grow once they run.
    QTimer::singleShot(0, this, &WhoIsRequest::doLookup);
}

void WhoIsRequest::doLookup() {
    // Every source at once: a slow or hung one holds back no other.
    deadline_.start(sourceTimeoutMs);
    // A source may answer inside query(), which can finish the request in the middle of this loop.
    // The deadline can also pass during a query that runs an event loop, which leaves null sources
    // behind.
    for (size_t i = 0; i < asked_.size() && !finished_; ++i)
        if (!asked_[i].answered && asked_[i].source) asked_[i].source->query(conditions_);
}

void WhoIsRequest::gotResult(ContactObjectArray& answer) {
    if (finished_) return;
    for (Asked& a : asked_) {
        // The source is recognised by sender(), so this slot works only when a source's signal
        // calls it.
        if (a.source.get() != sender() || a.answered) continue;
        disconnect(a.source.get(), &WhoIs::result, this, &WhoIsRequest::gotResult);
        a.answered = true;
        a.answer = answer;
        a.failure = a.source->failure();
        deliver();
        return;
    }
}

void WhoIsRequest::deliver() {
    // First hit keeps the sources' order (an earlier source's hit wins); each
    // source's answer is reported as it comes, so a slow one holds back none.
    for (Asked& a : asked_) {
        if (finished_) break;
        if (a.reported) continue;
        if (!a.answered) {
            // With sources A and B and B's hit in first, the loop stops at A and B waits. When A
            // then answers empty, the same pass reports A, goes on to B and ends with its hit.
            if (mode_ == FirstHit) break;
            continue;
        }
        a.reported = true;
        ++reported_;
        if (!a.failure.isEmpty()) failures_ << a.factory->displayName() + ": " + a.failure;
        if (report(a, reported_ == asked_.size())) break;
    }
    if (finished_) deadline_.stop();
}

bool WhoIsRequest::report(Asked& asked, bool last) {
    const ContactObjectArray& answer = asked.answer;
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
            emit resultsAvailable(this);
            return true;
        }
        emit resultsAvailable(this);
        finished_ = last;
        return finished_;
    }
    if (mode_ == FirstHit) {
        // A failed-lookup entry neither stops the chain nor is reported as a hit.
        total_ -= static_cast<int>(answer.size());
        results_.clear();
    }
    if (!last) {
        // A source that could not search is named at once.
        if (mode_ == Each && !asked.failure.isEmpty()) emit resultsAvailable(this);
        return false;
    }
    // The last answer is reported even when empty, so the receiver learns that the request is
    // over; finished() already reads true there.
    finished_ = true;
    emit resultsAvailable(this);
    return true;
}

void WhoIsRequest::sourceTimedOut() {
    qDebug().noquote() << "WhoIsRequest: sources without an answer within" << sourceTimeoutMs << "ms";
    for (Asked& a : asked_) {
        if (a.answered) continue;
        // Marked like a real, empty answer, so a hit waiting behind a silent source is released by
        // deliver.
        a.answered = true;
        a.failure = tr("no_answer");
        // The silent source goes; it may still be inside a call of its own.
        if (a.source) {
            a.source->disconnect(this);
            a.source.release()->deleteLater();
        }
    }
    deliver();
}

WhoIsManager::WhoIsManager() {
    theManager = this;
    connect(&timer_, &QTimer::timeout, this, &WhoIsManager::cleanUp);
    timer_.start(kCleanUpMs);
}

WhoIsManager::~WhoIsManager() {
    // Requests go first: their sources may still use what a factory owns, and each Asked holds a
    // bare factory pointer.
    requests_.clear();
    WhoIsFactory::clearRegistry();
    if (theManager == this) theManager = nullptr;
}

WhoIsManager* WhoIsManager::instance() { return theManager; }

int WhoIsManager::query(QObject* receiver, const WhoIsSearchCondList& conditions, const QStringList& sources,
                        int mode) {
    auto request = std::make_unique<WhoIsRequest>(conditions, sources, mode);
    WhoIsRequest* r = request.get();
    // The slot is looked up by its text at run time, so any QObject with exactly this slot can
    // receive reports.
    if (receiver) connect(r, SIGNAL(resultsAvailable(WhoIsRequest*)), receiver, SLOT(whoIsResult(WhoIsRequest*)));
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
    // Deletion waits for the timer, so report does not destroy the request whose signal it is
    // emitting.
    std::erase_if(requests_, [](const std::unique_ptr<WhoIsRequest>& r) { return r->finished(); });
}
