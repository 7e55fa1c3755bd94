"""No message and no source text shows the secret of a URI's user
information ("user:***@" for a name with a password, "***@" for a lone name,
which may be a token), while the requests still carry the credentials;
against the test server of test_storage_http.py."""
import base64
import random
import re

import pytest

from proxy import QuelboError, cls, q
from test_storage_http import HTTPHeaders, Uri, closed_port, open_read  # noqa: F401

SECRET = "s3cret"
READ, WRITE = q.AccessCapabilities_READ_ONLY, q.AccessCapabilities_WRITE_ONLY


def failure(call, *args):
    with pytest.raises(QuelboError) as err:
        call(*args)
    text = str(err.value)
    assert SECRET not in text and "tok3n" not in text, text
    return text


@pytest.mark.parametrize("text,shown,why", [
    ("http://user:s3cret@host:99999/x", "http://user:***@host:99999/x", "port out of range"),
    ("http://user:s3cret@host/%zz", "http://user:***@host/%zz", "invalid percent escape"),
    ("https://user:s3cret@[zz]/", "https://user:***@[zz]/", "invalid IPv6 host"),
    ("http://us er:s3cret@host/", "http://us er:***@host/", "invalid character in user information"),
    ("http://user:s3cret:more@host/\x01", "http://user:***@host/\x01", "control character"),
    ("1http://user:s3cret@host/", "1http://user:***@host/", "invalid scheme"),
    ("//user:s3cret@host:8a/", "//user:***@host:8a/", "invalid port"),
    ("http://tok3n@host:99999/", "http://***@host:99999/", "port out of range"),
    ("http://a@b:s3cret@host/%4", "http://a@b:***@host/%4", "invalid character in user information"),
    # an '@' past the authority may end a user information whose password holds '/', '?' or '#'
    ("http://host/%zz?u=user:s3cret@x", "http://***@x", "invalid percent escape"),
    ("https://AKID:wJalr/K7MD/bPx@bucket.example.com/key.raw", "https://AKID:***@bucket.example.com/key.raw",
     "unescaped '/' in the user information (write it %2F)"),
    ("http://u:p?s3cret@host/", "http://u:***@host/", "unescaped '?' in the user information (write it %3F)"),
])
def test_malformed_uris_hide_secrets(text, shown, why):
    with pytest.raises(QuelboError) as err:
        Uri(text)
    assert str(err.value) == "Malformed URI '%s': %s" % (shown or text, why)


def test_a_parsed_uri_keeps_its_credentials():
    u = Uri("http://alice:s3cret@host:8/p")
    assert q.Uri_user_info(u) == "alice:s3cret" and q.Uri_to_string(u) == "http://alice:s3cret@host:8/p"


def with_user(url, user="alice:" + SECRET):
    return url.replace("127.0.0.1", user + "@127.0.0.1", 1)


def test_http_messages_and_sources_hide_secrets(server, monkeypatch):
    port = closed_port()
    for user, shown in (("alice:" + SECRET, "alice:***"), ("tok3n", "***")):
        url = with_user(server.url("status/404"), user)
        hidden = with_user(server.url("status/404"), shown)
        assert failure(open_read, url) == "HTTP GET '%s': the server answered 404 Not Found" % hidden
        refused = with_user("http://127.0.0.1:%d/x" % port, user)
        assert failure(open_read, refused).startswith("HTTP GET '%s': no answer: " % with_user(
            "http://127.0.0.1:%d/x" % port, shown))
        redirected = with_user(server.url("goto?http://127.0.0.1:%d/x" % port), user)
        assert "': cannot connect: " in failure(open_read, redirected)
    monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    assert "': TLS: " in failure(open_read, with_user(server.url("files/small.txt", True)))
    assert "': TLS: " in failure(q.StreamAccessFactory_open_http_write, Uri(with_user(server.url("x", True))), "PUT",
                                 HTTPHeaders())
    s = q.StreamAccessFactory_open_http_write(Uri(with_user(server.url("upload-fail/secret"))), "POST", HTTPHeaders())
    q.StreamAccess_write(s, b"x")
    assert failure(q.StreamAccess_flush, s).endswith("': the server answered 500 Internal Server Error")
    assert failure(q.StreamAccess_write, s, b"y").endswith("': the upload is already finished")


def test_a_sites_source_and_resources_hide_secrets(server):
    store = open_read(with_user(server.url("echo/small.txt")))
    site = q.DataAccess_get_storage(store)
    assert q.DataStorage_get_source(site) == with_user(server.url(""), "alice:***")
    shown = with_user(server.url("%zz"), "alice:***")
    for open_access in (q.DataStorage_open_random_access, q.DataStorage_open_stream_access):
        assert failure(open_access, site, "%zz", READ) == "Malformed URI '%s': invalid percent escape" % shown
    assert failure(q.DataStorage_open_random_access, site, "status/404", READ).endswith("': the server answered 404 "
                                                                                        "Not Found")
    upload = q.DataStorage_open_stream_access(site, "upload-fail/site", WRITE)
    q.StreamAccess_write(upload, b"x")
    assert failure(q.StreamAccess_flush, upload).endswith("': the server answered 500 Internal Server Error")
    assert SECRET not in q.RandomAccess_to_string(store)
    # the requests carry the credentials, to the resources of the site too
    basic = "Basic " + base64.b64encode(b"alice:" + SECRET.encode()).decode()
    assert ["Authorization", basic] in server.record("echo-small.txt")["headers"]
    q.DataStorage_open_random_access(site, "echo/data.bin", READ)
    assert ["Authorization", basic] in server.record("echo-data.bin")["headers"]


def test_credentials_go_to_the_host_they_name_only(server):
    basic = "Basic " + base64.b64encode(b"alice:" + SECRET.encode()).decode()
    for target, sent in (("/echo/small.txt", True), ("http://localhost:%d/echo/small.txt" % server.http, False)):
        open_read(with_user(server.url("goto?" + target)))  # redirected to the same host, or another
        assert (["Authorization", basic] in server.record("echo-small.txt")["headers"]) == sent, target


def test_sites_apart_in_their_password_alone_share_no_resource(server):
    # the dependency graph names a site's resources by its source in full, which it shows hidden
    def view(user):
        store = open_read(with_user(server.url("files/data.bin"), user))
        return q.ImageViewFactory_from_random_access(store, [16], q.DataTypeId_UINT8)

    mine, again, other = view("alice:" + SECRET), view("alice:" + SECRET), view("alice:other")
    assert q.DependencyGraph__has_common_ancestor(mine, again) == q.CommonAncestorStatus_SHARE_ANCESTOR
    assert q.DependencyGraph__has_common_ancestor(mine, other) == q.CommonAncestorStatus_SHARE_NO_ANCESTOR
    origin = q.View_view_origin(mine)
    while q.ViewOriginExtension_parent_count(origin):
        assert SECRET not in q.ViewOriginExtension_display_name(origin)
        origin = q.ViewOriginExtension_parent(origin, 0)


def test_no_road_shows_any_part_of_a_password_however_malformed_the_uri(server):
    """Passwords made of the marker "Qz7" and of every character a URI may
    hold unescaped or not (delimiters, escapes, blanks, controls, non-ASCII),
    in URIs well formed or not, to the test server, a closed port or nowhere:
    the marker shows in no message and no source text of any road that takes
    the URI, and a password cut short by a delimiter is named as such."""
    rng = random.Random(2024)
    closed = closed_port()
    seps = ["/", "?", "#", "@", ":", "", "", "=", "&", "%41", "%", "%zz", " ", "\x01", "\u00e9", "[", "]"]
    hosts = ["127.0.0.1:%d" % server.http, "127.0.0.1:%d" % closed, "localhost:99999", "[::1", "[zz]", "host:8a"]
    schemes = ["http:", "https:", "HTTP:", "1http:", "", "file:"]
    users = ["localhost", "127.0.0.1", "127.0.0.1", "us er", "a@localhost", ""]
    paths = ["/files/small.txt", "/status/404", "/%zz", "", "/a b", "?q=1", "#frag", "/upload/p"]
    seen, opened = [], 0

    def shows(text):
        assert "Qz7" not in text, text
        seen.append(text)

    def road(call, *args):
        try:
            result = call(*args)
        except QuelboError as e:
            shows(str(e))
            return None
        return result

    for _ in range(300):
        if rng.randrange(3):  # any of the pieces
            pool, scheme, host, path = seps, rng.choice(schemes), rng.choice(hosts), rng.choice(paths)
        else:  # a well formed URI to a file the server has
            pool, scheme, host, path = seps[4:10], "http:", hosts[0], paths[0]
        secret = "".join(rng.choice(pool) + "Qz7" for _ in range(rng.randrange(1, 4))) + rng.choice(pool)
        if pool is seps and rng.randrange(4) == 0:
            secret = "0999" + rng.choice("/?#") + secret  # digits first: taken for a port if a delimiter cuts them
        user = rng.choice(users)
        if not user or not rng.randrange(4):  # a lone token: what a ':' in it would end is a user name
            user, secret = "", secret.replace(":", "")
        text = "%s//%s@%s%s" % (scheme, user + ":" + secret if user else secret, host, path)
        uri = road(Uri, text)
        if uri is None:
            continue
        store = road(q.RandomAccessFactory_open_uri_read, uri)
        if store is not None:
            opened += 1
            shows(q.RandomAccess_to_string(store))
            site = q.DataAccess_get_storage(store)
            shows(q.DataStorage_get_source(site))
            road(q.DataStorage_open_random_access, site, rng.choice(["status/404", "%zz", "files/data.bin"]), READ)
        road(q.RandomAccessFactory_open_http_read, uri, "GET", HTTPHeaders())
        # a file URI would write its path: HTTP uploads only
        upload = road(q.StreamAccessFactory_open_http_write, uri, "POST", HTTPHeaders())
        if upload is not None:
            road(q.StreamAccess_write, upload, b"x")
            road(q.StreamAccess_flush, upload)
    cut = [t for t in seen if "unescaped" in t]
    assert len(seen) > 400 and opened > 10 and cut
    assert all(re.search(r"unescaped '[/?#]' in the user information \(write it %(2F|3F|23)\)$", t) for t in cut)
