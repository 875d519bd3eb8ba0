/*
 * Holds the SQL that fills the sample library database, in two languages, and hands one of them
 * out as text. SampleDatabase runs the chosen script once on a newly made file and keeps the file
 * only if the whole script succeeds. The two scripts build the same shape: four tables, one index
 * and the same rows, so they differ only in names and books.
 */
#include "connections/SampleScripts.h"

namespace {

// The rows refer to each other by id, and no id is written out: each INTEGER PRIMARY KEY is
// numbered by insertion order, starting at 1 in the empty file. For example, 'Frankenstein' names
// author_id 10, which is Mary Shelley, the tenth author inserted. The loan (13, 4, ...) is that
// book, lent to the fourth borrower, Daniel Hughes. Reordering or removing a row shifts every id
// after it. An isbn that appears twice breaks the UNIQUE constraint, and that failure discards the
// whole sample build.
const char englishScript[] = R"(CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL, country TEXT, born INTEGER);
CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, author_id INTEGER REFERENCES authors(id), year INTEGER, pages INTEGER, isbn TEXT UNIQUE, on_shelf INTEGER NOT NULL DEFAULT 1);
CREATE TABLE borrowers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT);
CREATE TABLE loans (id INTEGER PRIMARY KEY, book_id INTEGER NOT NULL REFERENCES books(id), borrower_id INTEGER NOT NULL REFERENCES borrowers(id), lent TEXT NOT NULL, returned TEXT);
CREATE INDEX loans_book ON loans(book_id);
INSERT INTO authors (name, country, born) VALUES
  ('Jane Austen', 'England', 1775),
  ('Charles Dickens', 'England', 1812),
  ('Mark Twain', 'USA', 1835),
  ('Virginia Woolf', 'England', 1882),
  ('George Orwell', 'England', 1903),
  ('F. Scott Fitzgerald', 'USA', 1896),
  ('Toni Morrison', 'USA', 1931),
  ('Ernest Hemingway', 'USA', 1899),
  ('Thomas Hardy', 'England', 1840),
  ('Mary Shelley', 'England', 1797),
  ('Zadie Smith', 'England', 1975),
  ('Harper Lee', 'USA', 1926);
INSERT INTO books (title, author_id, year, pages, isbn, on_shelf) VALUES
  ('Pride and Prejudice', 1, 1813, 432, '978-0-14-143951-8', 1),
  ('Emma', 1, 1815, 474, '978-0-14-143958-7', 0),
  ('Great Expectations', 2, 1861, 544, '978-0-14-143956-3', 1),
  ('Oliver Twist', 2, 1838, 608, '978-0-14-143974-7', 1),
  ('Adventures of Huckleberry Finn', 3, 1884, 366, '978-0-14-243717-9', 0),
  ('Mrs Dalloway', 4, 1925, 194, '978-0-15-662870-9', 1),
  ('To the Lighthouse', 4, 1927, 209, '978-0-15-690739-2', 1),
  ('Nineteen Eighty-Four', 5, 1949, 328, '978-0-452-28423-4', 0),
  ('Animal Farm', 5, 1945, 112, '978-0-452-28424-1', 1),
  ('The Great Gatsby', 6, 1925, 180, '978-0-7432-7356-5', 1),
  ('Beloved', 7, 1987, 324, '978-1-4000-3341-6', 1),
  ('The Old Man and the Sea', 8, 1952, 127, '978-0-684-80122-3', 1),
  ('Frankenstein', 10, 1818, 280, '978-0-14-143947-1', 0),
  ('Far from the Madding Crowd', 9, 1874, 480, '978-0-14-143965-5', 1),
  ('White Teeth', 11, 2000, 448, '978-0-375-70386-3', 1),
  ('To Kill a Mockingbird', 12, 1960, 336, '978-0-06-112008-4', 0),
  ('Jude the Obscure', 9, 1895, 432, '978-0-14-143538-1', 1),
  ('A Farewell to Arms', 8, 1929, 332, '978-0-684-80146-9', 1);
INSERT INTO borrowers (name, email) VALUES
  ('Alice Walker', 'alice@example.com'),
  ('Ben Carter', 'ben.carter@example.com'),
  ('Chloe Evans', 'chloe@example.org'),
  ('Daniel Hughes', 'daniel.hughes@example.net'),
  ('Emily Ward', NULL);
INSERT INTO loans (book_id, borrower_id, lent, returned) VALUES
  (2, 1, '2026-09-01', NULL),
  (5, 2, '2026-09-12', NULL),
  (8, 3, '2026-08-20', '2026-09-15'),
  (13, 4, '2026-09-20', NULL),
  (16, 5, '2026-09-25', NULL),
  (1, 2, '2026-07-03', '2026-07-30'),
  (7, 1, '2026-06-14', '2026-07-01');)";

// Keeps the English script's layout row for row: 12 authors, 18 books, 5 borrowers and the same 7
// loans. The loan pairs and author ids therefore carry over unchanged. Any row added to one script
// needs a matching row in the other, or the two samples stop matching. Column names avoid æ, ø and
// å, for example aar, so they can be typed without quoting; the values do use those letters.
const char danishScript[] = R"(CREATE TABLE forfattere (id INTEGER PRIMARY KEY, navn TEXT NOT NULL, land TEXT, foedt INTEGER);
CREATE TABLE boeger (id INTEGER PRIMARY KEY, titel TEXT NOT NULL, forfatter_id INTEGER REFERENCES forfattere(id), aar INTEGER, sider INTEGER, isbn TEXT UNIQUE, paa_hylde INTEGER NOT NULL DEFAULT 1);
CREATE TABLE laanere (id INTEGER PRIMARY KEY, navn TEXT NOT NULL, email TEXT);
CREATE TABLE udlaan (id INTEGER PRIMARY KEY, bog_id INTEGER NOT NULL REFERENCES boeger(id), laaner_id INTEGER NOT NULL REFERENCES laanere(id), udlaant TEXT NOT NULL, afleveret TEXT);
CREATE INDEX udlaan_bog ON udlaan(bog_id);
INSERT INTO forfattere (navn, land, foedt) VALUES
  ('Karen Blixen', 'Danmark', 1885),
  ('H.C. Andersen', 'Danmark', 1805),
  ('Tove Ditlevsen', 'Danmark', 1917),
  ('Peter Høeg', 'Danmark', 1957),
  ('Astrid Lindgren', 'Sverige', 1907),
  ('Selma Lagerlöf', 'Sverige', 1858),
  ('Knut Hamsun', 'Norge', 1859),
  ('Johannes V. Jensen', 'Danmark', 1873),
  ('Inger Christensen', 'Danmark', 1935),
  ('Martin Andersen Nexø', 'Danmark', 1869),
  ('Klaus Rifbjerg', 'Danmark', 1931),
  ('Herman Bang', 'Danmark', 1857);
INSERT INTO boeger (titel, forfatter_id, aar, sider, isbn, paa_hylde) VALUES
  ('Den afrikanske farm', 1, 1937, 402, '978-87-02-00001-1', 1),
  ('Babettes gæstebud', 1, 1958, 96, '978-87-02-00002-8', 0),
  ('Eventyr, fortalte for børn', 2, 1835, 120, '978-87-02-00003-5', 1),
  ('Den lille havfrue', 2, 1837, 64, '978-87-02-00004-2', 1),
  ('Barndommens gade', 3, 1943, 224, '978-87-02-00005-9', 0),
  ('Gift', 3, 1971, 192, '978-87-02-00006-6', 1),
  ('Frøken Smillas fornemmelse for sne', 4, 1992, 480, '978-87-02-00007-3', 1),
  ('De måske egnede', 4, 1993, 272, '978-87-02-00008-0', 0),
  ('Pippi Langstrømpe', 5, 1945, 160, '978-87-02-00009-7', 1),
  ('Brødrene Løvehjerte', 5, 1973, 240, '978-87-02-00010-3', 1),
  ('Nils Holgerssons vidunderlige rejse', 6, 1906, 560, '978-87-02-00011-0', 1),
  ('Sult', 7, 1890, 208, '978-87-02-00012-7', 1),
  ('Det', 9, 1969, 256, '978-87-02-00013-4', 0),
  ('Kongens fald', 8, 1901, 264, '978-87-02-00014-1', 1),
  ('Pelle Erobreren', 10, 1906, 640, '978-87-02-00015-8', 1),
  ('Den kroniske uskyld', 11, 1958, 176, '978-87-02-00016-5', 0),
  ('Ved vejen', 12, 1886, 190, '978-87-02-00017-2', 1),
  ('Alfabet', 9, 1981, 72, '978-87-02-00018-9', 1);
INSERT INTO laanere (navn, email) VALUES
  ('Anne Jensen', 'anne@example.dk'),
  ('Bo Nielsen', 'bo.nielsen@example.dk'),
  ('Camilla Hansen', 'camilla@example.org'),
  ('David Pedersen', 'david.pedersen@example.net'),
  ('Emma Larsen', NULL);
INSERT INTO udlaan (bog_id, laaner_id, udlaant, afleveret) VALUES
  (2, 1, '2026-09-01', NULL),
  (5, 2, '2026-09-12', NULL),
  (8, 3, '2026-08-20', '2026-09-15'),
  (13, 4, '2026-09-20', NULL),
  (16, 5, '2026-09-25', NULL),
  (1, 2, '2026-07-03', '2026-07-30'),
  (7, 1, '2026-06-14', '2026-07-01');)";

}  // namespace

// Each call builds a new QString from the chosen static script; the script text itself is never
// changed.
QString sampleLibraryScript(bool danish)
{
    // The bytes are decoded as UTF-8, so that letters such as ø and ö in the Danish names and
    // titles come out whole. This relies on the source file being saved as UTF-8.
    return QString::fromUtf8(danish ? danishScript : englishScript);
}
