#pragma once

#include <QString>

// A SQL script of the given length in characters, of the forms an editor colours: comments,
// strings, dollar quotes, quoted names, numbers and words.
inline QString script(qsizetype length)
{
    static const QString lines[] = {
        QStringLiteral("SELECT o.id, o.customer_id, sum(l.amount) AS total -- per order\n"),
        QStringLiteral("FROM orders o JOIN lines l ON l.order_id = o.id\n"),
        QStringLiteral("WHERE o.created_at >= '2024-01-01' AND o.status <> 'it''s void'\n"),
        QStringLiteral("GROUP BY o.id, o.customer_id HAVING count(*) > 3.5e2;\n"),
        QStringLiteral("/* a block comment\n   over two lines */ UPDATE \"Accounts\" SET balance = balance * 1.05;\n"),
        QStringLiteral("CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 42 $fn$ LANGUAGE sql;\n\n"),
    };
    QString out;
    out.reserve(length + 200);
    for (int i = 0; out.size() < length; ++i)
        out += lines[i % 6];
    out.truncate(length);
    return out;
}
