"""No message and no source text shows the secret of a URI's user
information ("user:***@" for a name with a password, "***@" for a lone name,
which may be a token), while the requests still carry the credentials;
against the test server of test_storage_http.py."""
import base64
import re

import pytest

from proxy import QuelboError, cls, q
from test_storage_http import HTTPHeaders, Uri, closed_port, open_read, server, trusted  # noqa: F401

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
    ("http://host/%zz?u=user:s3cret@x", None, "invalid percent escape"),  # no user information: as written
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
