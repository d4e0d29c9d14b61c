#!/usr/bin/python3
# Writes the identifier translators of one passed-through extension as C, from
# its XCB protocol description:
#   KSIdTransGen.py <xml dir> <module file> <C module name> <request cap> <event cap> <out.c>
#                   [struct=<Name>]... [request=<opcode>:<function>]... [reply=<opcode>:<function>]...
# struct= also writes a native-to-client translator of that structure on its
# own (KSIdT_N2C_<Name>), for hand-written translators of messages that the
# description lacks; request= and reply= put such hand-written translators
# into the tables.
# Every request gets a client-to-native translator, every reply and event a
# native-to-client one. Each walks its message field by field in protocol
# order: structures, switches and lists are written out inline, so that a
# length or mask field of any enclosing level is a C variable in scope where a
# later field needs it. Fields of the types that carry ids, atoms or event
# codes go to the primitives of KSIdTransPrim.h; other integers are only
# brought into the other byte order. The output depends on nothing but the
# inputs (no dates, no paths, sorted iteration), so a rebuild gives the same
# file.
import sys

import __main__


def _ignore(*args, **kwargs):
    pass


# xcbgen binds its output hooks from __main__ while it is imported.
__main__.output = {k: _ignore for k in ('open', 'close', 'simple', 'enum', 'struct', 'union',
                                        'request', 'eventstruct', 'event', 'error')}

from xcbgen.state import Module  # noqa: E402

# Field types that have a primitive translator, by the last part of their
# XCB name (and the module part where the name alone is ambiguous).
PRIMITIVES = {
    ('xcb', 'STR'): 'STR', ('xcb', 'TIMESTAMP'): 'TIMESTAMP', ('xcb', 'POINT'): 'POINT',
    ('xcb', 'KEYCODE'): 'KEYCODE', ('xcb', 'KEYSYM'): 'KEYSYM', ('xcb', 'CURSOR'): 'CURSOR',
    ('xcb', 'WINDOW'): 'WINDOW', ('xcb', 'ATOM'): 'ATOM',
    ('xcb', 'xkb', 'Indicator'): 'xkb_Indicator', ('xcb', 'xkb', 'RadioGroup'): 'xkb_RadioGroup',
    ('xcb', 'xkb', 'STRING8'): 'xkb_STRING8',
    ('xcb', 'xkb', 'SetOfIndicator'): 'xkb_SetOfIndicator', ('xcb', 'xkb', 'IDSpec'): 'xkb_IDSpec',
    ('xcb', 'xkb', 'BellClassSpec'): 'xkb_BellClassSpec',
    ('xcb', 'xkb', 'LedClassSpec'): 'xkb_LedClassSpec', ('xcb', 'xkb', 'DeviceSpec'): 'xkb_DeviceSpec',
    ('xcb', 'Input', 'EventTypeBase'): 'Input_EventTypeBase', ('xcb', 'Input', 'FP1616'): 'Input_FP1616',
    ('xcb', 'XFixes', 'BARRIER'): 'XFixes_BARRIER', ('xcb', 'Input', 'DeviceId'): 'Input_DeviceId',
    ('xcb', 'Input', 'EventClass'): 'Input_EventClass', ('xcb', 'Input', 'KeyCode'): 'Input_KeyCode',
    ('xcb', 'RandR', 'PROVIDER'): 'RandR_PROVIDER', ('xcb', 'RandR', 'OUTPUT'): 'RandR_OUTPUT',
    ('xcb', 'RandR', 'MODE'): 'RandR_MODE', ('xcb', 'RandR', 'CRTC'): 'RandR_CRTC',
    ('xcb', 'Render', 'FIXED'): 'Render_FIXED', ('xcb', 'Render', 'TRANSFORM'): 'Render_TRANSFORM',
}

# Unions whose member follows from a value: a C expression of the enclosing
# variables or of the union's first bytes (u0). Unions not listed here are
# read as their first member, which for XKB's actions and behaviours (bytes
# only) is exact.
UNION_SELECTORS = {
    ('xcb', 'RandR', 'NotifyData'): 'v_subCode',
    ('xcb', 'xkb', 'Doodad'): '((u0[4] == 1 || u0[4] == 2) ? 1 : u0[4] == 3 ? 2 : u0[4] == 4 ? 3 '
                              ': u0[4] == 5 ? 4 : 0)',
}

# XInput 2's event, button and valuator masks are lists of CARD32 in the
# protocol description, but bit n lies in byte n / 8 on the wire: byte
# arrays, which no byte order changes. Lists by field name, per extension.
BYTE_MASK_LISTS = {
    'Input': {'mask', 'state', 'buttons', 'button_mask', 'valuator_mask'},
}
# Those of the module being written.
byte_mask_lists = set()


class Writer:
    def __init__(self, direction):
        self.direction = direction  # 'C2N' or 'N2C'
        self.lines = []
        self.depth = 1
        self.counter = 0

    def out(self, text):
        self.lines.append('    ' * self.depth + text)

    def fresh(self, base):
        self.counter += 1
        return '%s%d' % (base, self.counter)


def cname(name):
    return ''.join(ch if ch.isalnum() else '_' for ch in name)


def var(name):
    return 'v_' + cname(name)


def enum_value(enum_type, item):
    nxt = 0
    for name, value in enum_type.values:
        v = int(value, 0) if value != '' else nxt
        if name == item:
            return v
        nxt = v + 1
    raise Exception('enum item %s not found' % item)


def fixed_offset_of(struct_type, field_name):
    off = 0
    for f in struct_type.fields:
        if not f.wire:
            continue
        if f.field_name == field_name:
            return off, f.type.get_total_size()
        off += f.type.get_total_size()
    raise Exception('field %s not in %s' % (field_name, struct_type.name))


def expr_c(w, e):
    if e.op is None:
        if e.nmemb is not None:
            return '%dULL' % e.nmemb
        return var(e.lenfield_name)
    if e.op == 'enumref':
        return '%dULL' % enum_value(e.lenfield_type, e.lenfield_name)
    if e.op == 'popcount':
        return 'KSXcbAutogenUtils_popcount(%s)' % expr_c(w, e.rhs)
    if e.op == '~':
        return '(~(uint64_t)%s)' % expr_c(w, e.rhs)
    if e.op == 'sumof':
        name = cname(e.lenfield_name)
        member = e.lenfield.type.member
        size = member.get_total_size()
        if e.rhs is None:
            off, fsize, pop = 0, size, 0
        elif e.rhs.op == 'popcount' and e.rhs.rhs.op == 'listelement-ref':
            off, fsize, pop = 0, size, 1
        elif e.rhs.op is None and e.rhs.lenfield_name:
            off, fsize = fixed_offset_of(member, e.rhs.lenfield_name)
            pop = 0
        else:
            raise Exception('unsupported sumof')
        swapped = 'c->swapped' if w.direction == 'N2C' else '0'
        return 'KSIdT_SumOf(l_%s_p, l_%s_n, %d, %d, %d, %d, %s)' % (name, name, size, off, fsize,
                                                                   pop, swapped)
    if e.op == '/':
        return 'KSIdT_Div(%s, %s)' % (expr_c(w, e.lhs), expr_c(w, e.rhs))
    if e.op in ('+', '-', '*', '&', '<<', '>>', '|'):
        return '(%s %s %s)' % (expr_c(w, e.lhs), e.op, expr_c(w, e.rhs))
    raise Exception('unsupported expression op %s' % e.op)


def xcb_type_name(t):
    """The protocol description's name of a structure (anonymous parts of a
    switch have none)."""
    name = getattr(t, 'name', None)
    return '_'.join(name) if isinstance(name, (tuple, list)) else 'anonymous'


def type_of_name(field):
    return tuple(field.field_type) if field.field_type else None


def only_bytes(t):
    """True when a fixed-size type holds only single bytes and no ids."""
    if getattr(t, 'is_pad', False):
        return True
    if getattr(t, 'is_list', False):
        return t.fixed_size() and only_bytes(t.member)
    if getattr(t, 'is_container', False):
        if not t.fixed_size():
            return False
        return all(only_bytes(f.type) and (type_of_name(f) not in PRIMITIVES or
                                           PRIMITIVES[type_of_name(f)].endswith(('STRING8',
                                                                                  'Indicator',
                                                                                  'RadioGroup',
                                                                                  'KEYCODE',
                                                                                  'KeyCode')))
                   for f in t.fields if f.wire)
    return t.size == 1


def emit_simple(w, field, tname, msgkind):
    name = field.field_name
    size = field.type.size
    d = w.direction
    # Message headers: event codes move between the two event bases; a
    # generic event's extension byte names the proxy's extension.
    if msgkind == 'event' and name == 'response_type' and field.auto:
        w.out('if (!KSIdT_EventCode_%s(c, p)) return 0;' % d)
        w.out('p += 1;')
        return
    if msgkind == 'ge' and name == 'extension' and field.auto:
        w.out('if (!KSIdT_GEExtension_%s(c, p)) return 0;' % d)
        w.out('p += 1;')
        return
    prim = PRIMITIVES.get(tname)
    if prim is not None:
        direction = 'ClientToNative' if d == 'C2N' else 'NativeToClient'
        if prim == 'CURSOR' and d == 'C2N':
            w.out('{ size_t n_ = KSDDX_idtrans_CURSOR_ClientToNative(c->cd, p, c->end, c->swapped, '
                  'c->lastWindowRaw, c->err); if (!n_) return 0; p += n_; }')
        else:
            w.out('{ size_t n_ = KSDDX_idtrans_%s_%s(c->cd, p, c->end, c->swapped, c->err); '
                  'if (!n_) return 0; p += n_; }' % (prim, direction))
        if prim in ('KEYCODE', 'Input_KeyCode', 'xkb_Indicator', 'xkb_RadioGroup', 'xkb_STRING8'):
            w.out('uint64_t %s = p[-1]; (void)%s;' % (var(name), var(name)))
        return
    if size not in (1, 2, 4, 8):
        raise Exception('field %s of size %s' % (name, size))
    w.out('KSIDT_NEED(c, p, %d);' % size)
    w.out('uint64_t %s = KSIdT_%s(c, p, %d, "%s"); (void)%s;' % (var(name), d, size, name,
                                                               var(name)))
    w.out('p += %d;' % size)


def emit_list(w, field, msgkind):
    t = field.type
    member = t.member
    name = cname(field.field_name)
    tname = type_of_name(field)
    n = w.fresh('n')
    w.out('uint8_t* l_%s_p = p;' % name)
    if t.expr.op == 'calculate_len':
        if member.fixed_size():
            w.out('uint64_t %s = (p <= c->end) ? (uint64_t)(c->end - p) / %d : 0;' %
                  (n, member.get_total_size()))
        else:
            n = None
    else:
        w.out('uint64_t %s = %s;' % (n, expr_c(w, t.expr)))
    w.out('uint64_t l_%s_n = %s; (void)l_%s_p; (void)l_%s_n;' % (name, n if n else '0', name, name))
    prim = PRIMITIVES.get(tname)
    if getattr(member, 'is_fd', False):
        return
    w.out('KSIDT_LOG(c, KSIdT_LogListStart(c, p, %s));' % (n if n else '-1'))
    # Masks that are byte arrays on the wire, and structures of bytes alone
    # (XKB's actions, behaviours, key names): n * size single bytes, which no
    # byte order changes.
    if prim is None and n is not None and (
            field.field_name in byte_mask_lists or
            (getattr(member, 'is_container', False) and member.fixed_size() and only_bytes(member))):
        w.out('p = KSIdT_%s_List(c, p, %s * %d, 1); if (!p) return 0;' %
              (w.direction, n, member.get_total_size()))
        w.out('KSIDT_LOG(c, KSIdT_LogListEnd(c, NULL));')
        return
    if prim is None and not getattr(member, 'is_container', False) and n is not None:
        # A list of plain integers: one check, one pass.
        size = member.size
        w.out('p = KSIdT_%s_List(c, p, %s, %d); if (!p) return 0;' % (w.direction, n, size))
        w.out('KSIDT_LOG(c, KSIdT_LogListEnd(c, NULL));')
        return
    i = w.fresh('i')
    if n is None:
        w.out('for (; p < c->end;) {')
    else:
        w.out('for (uint64_t %s = 0; %s < %s; %s++) {' % (i, i, n, i))
    w.depth += 1
    emit_value(w, field, member, tname, msgkind)
    w.depth -= 1
    w.out('}')
    w.out('KSIDT_LOG(c, KSIdT_LogListEnd(c, p));')


def emit_value(w, field, t, tname, msgkind):
    """One value of type t (a field, or one element of a list)."""
    if tname in PRIMITIVES:
        emit_simple(w, field, tname, msgkind)
        return
    if getattr(t, 'is_eventstruct', False):
        w.out('KSIDT_NEED(c, p, 32); p += 32;')
        return
    if getattr(t, 'is_union', False):
        emit_union(w, t, tname, msgkind)
        return
    if getattr(t, 'is_container', False):
        w.out('{')
        w.depth += 1
        s0 = w.fresh('s')
        w.out('uint8_t* %s = p; (void)%s;' % (s0, s0))
        w.out('KSIDT_LOG(c, KSIdT_LogStruct(c, 1, "%s", p));' % xcb_type_name(t))
        emit_fields(w, t.fields, 'struct')
        if t.length_expr is not None:
            w.out('{ uint64_t len_ = %s; if (%s + len_ < p || %s + len_ > c->end) '
                  'return KSIdT_Fail(c); p = %s + len_; }' % (expr_c(w, t.length_expr), s0, s0, s0))
        w.out('KSIDT_LOG(c, KSIdT_LogStruct(c, 0, "%s", p));' % xcb_type_name(t))
        w.depth -= 1
        w.out('}')
        return
    emit_simple(w, field, tname, msgkind)


def emit_union(w, t, tname, msgkind):
    members = [f for f in t.fields if f.wire]
    if t.fixed_size() and all(only_bytes(f.type) for f in members):
        w.out('KSIDT_NEED(c, p, %d); p += %d;' % (t.size, t.size))
        return
    sel = UNION_SELECTORS.get(tname, '0')
    w.out('{')
    w.depth += 1
    w.out('uint8_t* u0 = p; (void)u0;')
    if t.fixed_size():
        w.out('KSIDT_NEED(c, p, %d);' % t.size)
    w.out('switch ((int)(%s)) {' % sel)
    for k, f in enumerate(members):
        w.out('case %d: {' % k)
        w.depth += 1
        emit_value(w, f, f.type, type_of_name(f), msgkind)
        w.out('break;')
        w.depth -= 1
        w.out('}')
    w.out('default: break;')
    w.out('}')
    if t.fixed_size():
        w.out('p = u0 + %d;' % t.size)
    w.depth -= 1
    w.out('}')


def emit_switch(w, t):
    sw = w.fresh('sw')
    w.out('{')
    w.depth += 1
    w.out('uint64_t %s = %s; (void)%s;' % (sw, expr_c(w, t.expr), sw))
    for bc in t.bitcases:
        bt = bc.type
        values = [expr_c(w, e) for e in bt.expr]
        if getattr(bt, 'is_case', False):
            cond = ' || '.join('%s == %s' % (sw, v) for v in values)
        else:
            cond = '%s & (%s)' % (sw, ' | '.join(values))
        w.out('if (%s) {' % cond)
        w.depth += 1
        emit_fields(w, bt.fields, 'struct')
        w.depth -= 1
        w.out('}')
    w.depth -= 1
    w.out('}')


def emit_fields(w, fields, msgkind):
    for f in fields:
        if not f.wire or getattr(f, 'isfd', False):
            continue
        t = f.type
        if getattr(t, 'is_pad', False):
            if t.align > 1:
                w.out('p = KSIdT_Align(c, p, %d);' % t.align)
            else:
                n = t.nmemb
                w.out('KSIDT_NEED(c, p, %d); p += %d;' % (n, n))
            continue
        if getattr(t, 'is_switch', False):
            emit_switch(w, t)
            continue
        w.out('KSIDT_LOG(c, KSIdT_LogField(c, 1, "%s", p));' % f.field_name)
        if getattr(t, 'is_list', False):
            emit_list(w, f, msgkind)
        else:
            emit_value(w, f, t, type_of_name(f), msgkind)
        w.out('KSIDT_LOG(c, KSIdT_LogField(c, 0, "%s", p));' % f.field_name)


def translator(kind, name, t, direction, msgkind):
    w = Writer(direction)
    fn = 'KSIdT_%s_%s' % (kind, cname(name[-1]))
    w.lines.append('static size_t %s(KSIdTransCtx* c) {' % fn)
    w.out('uint8_t* p = c->start;')
    tn = '%s_%s' % ('_'.join(name), kind)
    w.out('KSIDT_LOG(c, KSIdT_LogStruct(c, 1, "%s", p));' % tn)
    emit_fields(w, t.fields, msgkind)
    w.out('KSIDT_LOG(c, KSIdT_LogStruct(c, 0, "%s", p));' % tn)
    w.out('return (size_t)(p - c->start);')
    w.lines.append('}')
    return fn, w.lines


def struct_translator(module, tname, direction):
    t = module.get_type(tname)
    name = module.get_type_name(tname)
    w = Writer(direction)
    fn = 'KSIdT_%s_%s' % (direction, cname(tname))
    w.lines.append('size_t %s(KSIdTransCtx* c, uint8_t** pp) {' % fn)
    w.out('uint8_t* p = *pp;')
    emit_value(w, None, t, tuple(name), 'struct')
    w.out('*pp = p;')
    w.out('return 1;')
    w.lines.append('}')
    return w.lines


def table(ctype, name, entries, cap):
    lines = ['static %s const %s[%d] = {' % (ctype, name, cap + 1)]
    for k in range(cap + 1):
        lines.append('    %s,' % entries.get(k, 'NULL'))
    lines.append('};')
    return lines


def main():
    xmldir, xmlfile, modname, reqcap, evcap, outpath = sys.argv[1:7]
    reqcap, evcap = int(reqcap), int(evcap)
    structs, extra = [], {'request': {}, 'reply': {}}
    for arg in sys.argv[7:]:
        kind, _, value = arg.partition('=')
        if kind == 'struct':
            structs.append(value)
        else:
            op, _, fn = value.partition(':')
            extra[kind][int(op)] = fn
    module = Module('%s/%s' % (xmldir, xmlfile), None)
    module.register()
    module.resolve()
    byte_mask_lists.update(BYTE_MASK_LISTS.get(module.namespace.ext_name, set()))

    body = []
    requests, replies, events, gevents = {}, {}, {}, {}
    seen = {}
    for name, item in module.all:
        if getattr(item, 'is_container', False) and hasattr(item, 'opcode') and \
                item.__class__.__name__ == 'Request':
            op = int(item.opcode)
            if op > reqcap:
                continue
            fn, lines = translator('Request', name, item, 'C2N', 'request')
            body += lines + ['']
            requests[op] = fn
            if item.reply is not None:
                fn, lines = translator('Reply', name, item.reply, 'N2C', 'reply')
                body += lines + ['']
                replies[op] = fn
        elif getattr(item, 'is_event', False):
            op = int(item.opcodes[name])
            if op > evcap:
                continue
            key = id(item)
            if key in seen:
                fn = seen[key]
            else:
                fn, lines = translator('Event', name, item, 'N2C', 'ge' if item.is_ge_event else 'event')
                body += lines + ['']
                seen[key] = fn
            (gevents if item.is_ge_event else events)[op] = fn

    externs = []
    for s_ in structs:
        body += struct_translator(module, s_, 'N2C') + ['']
    for kind, table_ in (('request', requests), ('reply', replies)):
        for op, fn in sorted(extra[kind].items()):
            table_[op] = fn
            externs.append('size_t %s(KSIdTransCtx* c);' % fn)

    out = ['/* Generated by Rec/passthrough/KSIdTransGen.py from %s: do not edit. */' % xmlfile,
           '#include "Rec/passthrough/KSIdTransPrim.h"', '',
           '#pragma GCC diagnostic ignored "-Wunused-variable"',
           '#pragma GCC diagnostic ignored "-Wunused-but-set-variable"',
           '#pragma GCC diagnostic ignored "-Wunused-label"', '',
           ] + externs + ['']
    out += body
    out += table('KSIdTransFn', 'gRequests', requests, reqcap) + ['']
    out += table('KSIdTransFn', 'gReplies', replies, reqcap) + ['']
    out += table('KSIdTransFn', 'gEvents', events, max([evcap] + [0])) + ['']
    out += table('KSIdTransFn', 'gGenericEvents', gevents, max([evcap] + [0])) + ['']
    m = modname
    out += [
        'const KSIdTransModule KSDDX_idtrans_%s_Module = {' % m,
        '    "KSDDX_idtrans_%s", %d, %d, gRequests, gReplies, gEvents, gGenericEvents,' % (m, reqcap, evcap),
        '    %d, %d' % (len(requests), len(gevents)),
        '};', '']
    text = '\n'.join(out) + '\n'
    with open(outpath, 'w') as fh:
        fh.write(text)


if __name__ == '__main__':
    main()
