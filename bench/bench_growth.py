"""Calls whose work sits in a metadata tree that grows, timed at n, 10n and
100n beside the same work done on Python dicts of the same sizes: a child
looked up, added, replaced and removed among n children (dict.get, `in`,
assignment, del), the read-only wrapper's lookups, a walk over the children
(a loop over the dict's items), clone (a dict of n fresh dicts), to_string
(repr of the dict), a path of n keys below the root (the same walk down
nested dicts, copied or printed), a view's metadata set and read (a fresh
copy of the dict, a dict lookup), a view allocated with properties and large
metadata (numpy.zeros beside the dict), a view's properties read while its
metadata is large, a view with large metadata encoded and decoded (pickle of
the dict), trees of n links to one shared node printed and cloned, and a
node of two children walked while n iterators are held over it. Each line is
one size: a cost that grows faster than its anchor's shows as a ratio that
grows. Run with /usr/bin/python3."""
import gc
import os
import pickle
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)
from timing import compare, compare_stmt, section  # noqa: E402
from proxy import cls, q  # noqa: E402

SIZES = (1_000, 10_000, 100_000)


def value(i):
    return q.VariantDataValueFactory_create(i)


def wide(n):
    """A root of n children k0..k(n-1), each holding its number, and the same as a dict of dicts."""
    node = cls("MetadataNode")("root", None)
    for i in range(n):
        q.MetadataNode_add_child(node, q.MetadataNodeFactory_create("k%d" % i, value(i)))
    return node, {"k%d" % i: (i, {}) for i in range(n)}


def copy_dict(d):
    return {k: (v[0], dict(v[1])) for k, v in d.items()}


def lookups(n, node, d):
    ro = cls("ReadonlyMetadataNode")(node)
    spare = q.MetadataNodeFactory_create("spare", None)
    same = q.MetadataNodeFactory_create("k%d" % (n // 2), value(0))
    names = dict(q=q, node=node, ro=ro, d=d, key="k%d" % (n // 2), spare=spare, same=same, entry=(0, {}))
    tag = ", %d children" % n
    compare_stmt("MetadataNode_has_child" + tag, "q.MetadataNode_has_child(node, key)", "key in dict", "key in d",
                 20_000, **names)
    compare_stmt("MetadataNode_child" + tag, "q.MetadataNode_child(node, key)", "dict.get", "d.get(key)", 20_000,
                 **names)
    compare_stmt("ReadonlyMetadataNode_child" + tag, "q.ReadonlyMetadataNode_child(ro, key)", "dict.get",
                 "d.get(key)", 20_000, **names)
    compare_stmt("ReadonlyMetadataNode_get_child_count" + tag, "q.ReadonlyMetadataNode_get_child_count(ro)", "len",
                 "len(d)", 20_000, **names)
    compare_stmt("MetadataNode_add_child then remove_child" + tag,
                 "q.MetadataNode_add_child(node, spare); q.MetadataNode_remove_child(node, 'spare')",
                 "dict[key] = v; del dict[key]", "d['spare'] = entry; del d['spare']", 20_000, **names)
    compare_stmt("MetadataNode_add_child replacing a child" + tag, "q.MetadataNode_add_child(node, same)",
                 "dict[key] = v", "d[key] = entry", 20_000, **names)
    compare_stmt("MetadataNode___begin and ___end" + tag, "q.MetadataNode___begin(node); q.MetadataNode___end(node)",
                 "iter(dict) twice", "iter(d); iter(d)", 20_000, **names)
    compare_stmt("new_ReadonlyMetadataNode" + tag, "cls(node)", "dict.get", "d.get(key)", 20_000,
                 cls=cls("ReadonlyMetadataNode"), **names)


def walk(node):
    it, end = q.MetadataNode___begin(node), q.MetadataNode___end(node)
    ne, nxt, val = q.MetadataNodeIterator___ne__, q.MetadataNodeIterator_next, q.MetadataNodeIterator_value
    while ne(it, end):
        val(it)
        nxt(it)


def loop(d):
    for _ in d.items():
        pass


def whole(n, node, d):
    tag = ", %d children" % n
    rounds = 5 if n < SIZES[-1] else 3
    compare("walk over the children" + tag, lambda: walk(node), "a loop over dict.items()",
            lambda: loop(d), rounds=rounds)
    compare("MetadataNode_clone" + tag, lambda: q.MetadataNode_clone(node), "a dict of fresh dicts",
            lambda: copy_dict(d), rounds=rounds)
    compare("MetadataNode_to_string" + tag, lambda: q.MetadataNode_to_string(node), "repr(dict)", lambda: repr(d),
            rounds=rounds)
    view = q.ImageViewFactory_allocate([4, 4], q.DataTypeId_UINT8)
    compare("ImageView_set_metadata (keeps a copy)" + tag, lambda: q.ImageView_set_metadata(view, node),
            "a dict of fresh dicts", lambda: copy_dict(d), rounds=rounds)
    props = q.ImageProperties_from_data_type(q.DataTypeId_UINT8)
    names = dict(q=q, view=view, d=d, key="k0", props=props, node=node, np=np)
    compare_stmt("ImageViewFactory_allocate with properties and metadata" + tag,
                 "q.ImageViewFactory_allocate([4, 4], q.DataTypeId_UINT8, props, node)",
                 "numpy.zeros beside the dict", "np.zeros((4, 4), np.uint8), d", 20_000, **names)
    compare_stmt("ImageView___get_metadata" + tag, "q.ImageView___get_metadata(view)", "dict.get", "d.get(key)",
                 20_000, **names)
    compare_stmt("ImageView___get_properties" + tag, "q.ImageView___get_properties(view)", "dict.get",
                 "d.get(key)", 20_000, **names)
    stream = q.StreamAccessFactory_allocate(0)

    def encode():
        q.StreamAccess_seek(stream, 0, q.SeekOrigin_BEGIN)
        q.Serialization_encode_image_view(view, stream)

    def decode():
        q.StreamAccess_seek(stream, 0, q.SeekOrigin_BEGIN)
        q.Serialization_decode_image_view(stream)

    compare("Serialization_encode_image_view" + tag, encode, "pickle.dumps", lambda: pickle.dumps(d), rounds=rounds)
    pickled = pickle.dumps(d)
    compare("Serialization_decode_image_view" + tag, decode, "pickle.loads", lambda: pickle.loads(pickled),
            rounds=rounds)


def deep(n):
    """A chain of n nodes below a root, and its path; the same as nested dicts."""
    root = cls("MetadataNode")("root", None)
    path = "/".join("d%d" % i for i in range(n))
    q.MetadataNodeHelper_create_path(root, path, value(n))
    d = nested = {}
    for i in range(n):
        nested["d%d" % i] = nested = {}
    return root, path, d


def descend(d, keys):
    for k in keys:
        d = d[k]
    return d


def chain_copy(d):
    """The nested dicts walked down and copied level by level."""
    top = copy = {}
    while d:
        (k, d), = d.items()
        copy[k] = copy = {}
    return top


def chain_text(d):
    """The nested dicts walked down, their keys joined as to_string shows them."""
    parts = ["root"]
    while d:
        (k, d), = d.items()
        parts.append(k)
    return " { ".join(parts) + " }" * (len(parts) - 1)


def depth(n):
    root, path, d = deep(n)
    tag = ", depth %d" % n
    rounds = 5 if n < SIZES[-1] else 3
    compare("MetadataNodeHelper_get_node" + tag, lambda: q.MetadataNodeHelper_get_node(root, path),
            "str.split and dict lookups", lambda: descend(d, path.split("/")), rounds=rounds)
    compare("MetadataNodeHelper_exists" + tag, lambda: q.MetadataNodeHelper_exists(root, path),
            "str.split and dict lookups", lambda: descend(d, path.split("/")), rounds=rounds)
    compare("MetadataNode_clone" + tag, lambda: q.MetadataNode_clone(root), "the nested dicts copied down",
            lambda: chain_copy(d), rounds=rounds)
    compare("MetadataNode_to_string" + tag, lambda: q.MetadataNode_to_string(root),
            "the nested dicts' keys joined", lambda: chain_text(d), rounds=rounds)


def shared(n):
    """n parents below one root, each holding the same node."""
    root = cls("MetadataNode")("root", None)
    common = q.MetadataNodeFactory_create("common", value(1))
    d, inner = {}, {"common": 1}
    for i in range(n):
        parent = q.MetadataNodeFactory_create("p%d" % i, None)
        q.MetadataNode_add_child(parent, common)
        q.MetadataNode_add_child(root, parent)
        d["p%d" % i] = {"common": inner}
    tag = ", %d parents of one node" % n
    rounds = 5 if n < SIZES[-1] else 3
    compare("MetadataNode_to_string" + tag, lambda: q.MetadataNode_to_string(root), "repr(dict)", lambda: repr(d),
            rounds=rounds)
    compare("MetadataNode_clone" + tag, lambda: q.MetadataNode_clone(root), "a dict of fresh dicts",
            lambda: {k: dict(v) for k, v in d.items()}, rounds=rounds)
    names = dict(q=q, common=common, key="p%d" % (n // 2), parent=q.MetadataNode_child(root, "p%d" % (n // 2)),
                 d=d, spare=q.MetadataNodeFactory_create("spare", None))
    compare_stmt("MetadataNode_add_child below the shared node" + tag,
                 "q.MetadataNode_add_child(common, spare); q.MetadataNode_remove_child(common, 'spare')",
                 "dict[key] = v; del dict[key]", "inner = d[key]; inner['s'] = 1; del inner['s']", 20_000, **names)
    compare_stmt("MetadataNode_remove_child and add_child of the shared node" + tag,
                 "q.MetadataNode_remove_child(parent, 'common'); q.MetadataNode_add_child(parent, common)",
                 "del dict[key]; dict[key] = v", "inner = d[key]; c = inner.pop('common'); inner['common'] = c",
                 20_000, **names)


def held(n):
    """A node of two children, n iterators held over it while n children came and went."""
    node = cls("MetadataNode")("root", None)
    q.MetadataNode_add_child(node, q.MetadataNodeFactory_create("first", None))
    iterators = [q.MetadataNode___begin(node) for _ in range(n)]
    for i in range(n):
        q.MetadataNode_add_child(node, q.MetadataNodeFactory_create("c%d" % i, None))
        q.MetadataNode_remove_child(node, "c%d" % i)
    q.MetadataNode_add_child(node, q.MetadataNodeFactory_create("last", None))
    d = {"first": None, "last": None}
    compare("walk over the children" + ", 2 children, %d iterators held" % n, lambda: walk(node),
            "a loop over dict.items()", lambda: loop(d), number=100)
    it = iter(iterators)
    compare("MetadataNodeIterator_next of an iterator held meanwhile, %d held" % n,
            lambda: q.MetadataNodeIterator_next(next(it)), "next(iter(dict))", lambda: next(iter(d)),
            rounds=5, number=min(100, n // 12))
    return iterators


def main():
    # Python's collector would charge the anchors for walking every dict
    # alive at each collection: the work alone is compared.
    gc.disable()
    for n in SIZES:
        section("Metadata node of two children, %d iterators held" % n)
        held(n)
    for n in SIZES:
        section("Metadata node of %d children" % n)
        node, d = wide(n)
        lookups(n, node, d)
        whole(n, node, d)
    for n in SIZES:
        section("Metadata chain %d deep" % n)
        depth(n)
    for n in SIZES:
        section("Metadata node shared by %d parents" % n)
        shared(n)


if __name__ == "__main__":
    main()
