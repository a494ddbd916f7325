/*
 * Offers blocking reads, writes and deletes of one password on top of asynchronous QtKeychain
 * jobs. Each method makes its job on the stack, has run_to_end() finish it and then judges
 * job.error(). A missing entry is a normal outcome for reading and deleting; other errors become a
 * CredentialStoreError.
 */
#include "shell/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QString>

namespace wendrel {
namespace {

// Starts the job and runs a local event loop until it has finished. The job
// stays owned by the caller.
void run_to_end(QKeychain::Job& job) {
    // A job deletes itself after finishing by default, which must not happen to one on the stack
    // whose result is still to be read.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromUtf8(kCredentialKey));
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop](QKeychain::Job*) {
        finished = true;
        loop.quit();
    });
    job.start();
    // If the job finished inside start(), quit() came before exec() and would not end it, so the
    // loop is skipped.
    if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
}

[[noreturn]] void fail(const char* what, const QKeychain::Job& job) {
    throw CredentialStoreError(std::string(what) + ": " + job.errorString().toStdString());
}

}  // namespace

std::optional<std::string> KeychainCredentialStore::read_password() {
    QKeychain::ReadPasswordJob job(QString::fromUtf8(kCredentialService));
    run_to_end(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    if (job.error() != QKeychain::NoError) fail("the credential store could not be read", job);
    return job.textData().toStdString();
}

void KeychainCredentialStore::write_password(const std::string& password) {
    QKeychain::WritePasswordJob job(QString::fromUtf8(kCredentialService));
    job.setTextData(QString::fromStdString(password));
    run_to_end(job);
    if (job.error() != QKeychain::NoError) fail("the credential store could not be written", job);
}

void KeychainCredentialStore::delete_password() {
    QKeychain::DeletePasswordJob job(QString::fromUtf8(kCredentialService));
    run_to_end(job);
    if (job.error() == QKeychain::EntryNotFound || job.error() == QKeychain::NoError) return;
    fail("the credential store could not be written", job);
}

}  // namespace wendrel
