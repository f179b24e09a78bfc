// SPDX-License-Identifier: GPL-3.0-or-later
// The AllStarLink web login: the portal's form login, then its
// web-transceiver page, whose "callingName" line holds the credential an
// IAX call to a public node presents. One network access manager per
// login, so the page request carries the cookies the login set.
#include "corvantis.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const char kLoginFailed[] = "ASL authentication failed";
// A portal that stops answering ends the login instead of holding it open.
constexpr int kTransferTimeoutMs = 20000;

// Letters, digits and "-._~" as they are, every other UTF-8 byte as %XX.
QByteArray form_value(const QString &s)
{
    return s.toUtf8().toPercentEncoding();
}

// The password goes to the portal over TLS only; plain HTTP is accepted on
// the loopback, where the tests run their portal.
bool portal_allowed(const QUrl &base)
{
    if (!base.isValid() || base.host().isEmpty()) {
        return false;
    }
    if (base.scheme() == QLatin1String("https")) {
        return true;
    }
    return base.scheme() == QLatin1String("http") &&
           (base.host() == QLatin1String("localhost") || QHostAddress(base.host()).isLoopback());
}

// The text after the third double quote (up to the fourth) of the first
// "callingName" line that has that many; empty when there is none.
QString credential_in(const QByteArray &page)
{
    const QStringList lines = QString::fromUtf8(page).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (!line.contains(QLatin1String("callingName"))) {
            continue;
        }
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        const QStringList parts = line.split(QLatin1Char('"'));
        if (parts.size() >= 4) {
            return parts.at(3);
        }
    }
    return QString();
}

QNetworkRequest portal_request(const QString &base, const char *path)
{
    QNetworkRequest r(QUrl(base + QLatin1String(path)));
    r.setTransferTimeout(kTransferTimeoutMs);
    return r;
}

} // namespace

bool Corvantis::asl_login_needed() const
{
    return m_asl_wt_creds.isEmpty() || m_asl_wt_creds_password != m_asl_password;
}

void Corvantis::obtain_asl_wt_creds()
{
    // One login at a time: a second success would tear down the link the
    // first one started.
    if (m_qnam) {
        return;
    }
    const QString base = m_asl_portal_url;
    if (!portal_allowed(QUrl(base))) {
        asl_login_failed("the portal address is not https");
        return;
    }
    m_qnam = new QNetworkAccessManager(this);
    // The credential belongs to the password the portal saw.
    const QString password = m_asl_password;
    QNetworkRequest login = portal_request(base, "/portal/login.php");
    login.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply *reply =
        m_qnam->post(login, "user=" + form_value(m_callsign) + "&pass=" + form_value(password));
    connect(reply, &QNetworkReply::finished, this, [this, reply, base, password] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            asl_login_failed(reply->errorString());
            return;
        }
        QNetworkReply *page =
            m_qnam->get(portal_request(base, "/portal/webtransceiver.php?node=12345"));
        connect(page, &QNetworkReply::finished, this, [this, page, password] {
            page->deleteLater();
            if (page->error() != QNetworkReply::NoError) {
                asl_login_failed(page->errorString());
                return;
            }
            const QString credential = credential_in(page->readAll());
            if (credential.isEmpty()) {
                asl_login_failed("the portal page holds no credential");
                return;
            }
            end_asl_login();
            m_asl_wt_creds = credential;
            m_asl_wt_creds_password = password;
            qDebug() << "ASL authentication complete";
            // Only the IAX connect that asked for the login goes on.
            if (m_connect_status == Mode::Disconnected && m_protocol == QLatin1String("IAX")) {
                process_connect();
            }
        });
    });
}

void Corvantis::asl_login_failed(const QString &why)
{
    qDebug().noquote() << "Error: " + why;
    end_asl_login();
    emit update_log(QLatin1String(kLoginFailed) + ": " + why);
    // A connection made meanwhile is not this login's to fail.
    if (m_connect_status == Mode::Disconnected) {
        connect_failed(QLatin1String(kLoginFailed));
    }
}

void Corvantis::end_asl_login()
{
    if (m_qnam) {
        m_qnam->deleteLater();
        m_qnam = nullptr;
    }
}
