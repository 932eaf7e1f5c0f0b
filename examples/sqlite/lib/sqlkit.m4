m4_divert(-1)
# sqlkit: SQL helpers that know nothing of one project; any source may
# include it, and several do. It is written for m4 -P: every builtin is
# called by its m4_ name, so SQL words such as index, substr or format stay
# plain text in the sources.

# SQLKIT_LIST(macro, item, ...): macro(item) for each item, with ", "
# between them.
m4_define(`SQLKIT_LIST',
  `m4_ifelse(`$#', `1', `',
    `$#', `2', `$1(`$2')',
    `$1(`$2'), SQLKIT_LIST(`$1', m4_shift(m4_shift($@)))')')

# SQLKIT_STRING(text): the SQL string literal 'text' (text must not hold an
# apostrophe). The apostrophe ends an m4 quote, so the macro is defined
# under other quotes for a moment; its expansion is read back with the
# usual quotes, where an apostrophe without an opening backtick is text.
m4_changequote(`[[', `]]')
m4_define([[SQLKIT_STRING]], [['$1']])
m4_changequote([[`]], [[']])

# SQLKIT_STRINGS(item, ...): 'item1', 'item2', ...
m4_define(`SQLKIT_STRINGS', `SQLKIT_LIST(`SQLKIT_STRING', $@)')

# SQLKIT_RECREATE_VIEW(name) and SQLKIT_RECREATE_TRIGGER(name): drop the
# object if it is there, so that the CREATE after it may run again with a
# changed definition (sqlite3 has no CREATE OR REPLACE).
m4_define(`SQLKIT_RECREATE_VIEW', `DROP VIEW IF EXISTS $1;')
m4_define(`SQLKIT_RECREATE_TRIGGER', `DROP TRIGGER IF EXISTS $1;')
m4_divert(0)m4_dnl
