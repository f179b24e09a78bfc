// SPDX-License-Identifier: GPL-3.0-or-later
// The AllStarLink web portal as the controller tests play it: a loopback
// HttpServer answering the form login (with a session cookie) and the
// web-transceiver page.
#ifndef CORVANTIS_PORTAL_H
#define CORVANTIS_PORTAL_H

#include <QByteArray>
#include <QString>

#include "corvantis.h"
#include "httpserver.h"
#include "testenv.h"

namespace portal {

inline const char kLogin[] = "/portal/login.php";
inline const char kPage[] = "/portal/webtransceiver.php";

// A page whose callingName line carries `credential`.
inline QByteArray page_with(const QByteArray &credential)
{
    return "<html>\n<script>\nvar node = 12345;\n  var callingName = \"WT\" + \"" + credential +
           "\";\n</script>\n</html>\n";
}

inline void serve(HttpServer &server, const QByteArray &page)
{
    server.serve(kLogin, "welcome\n");
    server.add_header(kLogin, "Set-Cookie: portal_session=abc123; Path=/");
    server.serve(kPage, page);
}

// The ASL password, once the credential store has it.
inline bool set_password(Corvantis &c, const QString &password)
{
    c.set_asl_password(password);
    return testenv::wait_until([&] { return c.passwords_settled(); });
}

} // namespace portal

#endif // CORVANTIS_PORTAL_H
