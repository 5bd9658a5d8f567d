-- A film-rental database of the well-known sample's shape and size: 15 tables, about 47,000 rows,
-- with its kinds of columns (serial keys, composite keys, an enum, a text array, numerics,
-- timestamps with and without time zone, bytes). Generated, so the benchmark needs no download.
CREATE TYPE mpaa_rating AS ENUM ('G', 'PG', 'PG-13', 'R', 'NC-17');
CREATE TABLE language (language_id serial PRIMARY KEY, name character(20) NOT NULL, last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE category (category_id serial PRIMARY KEY, name text NOT NULL, last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE actor (actor_id serial PRIMARY KEY, first_name text NOT NULL, last_name text NOT NULL,
  last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE country (country_id serial PRIMARY KEY, country text NOT NULL, last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE city (city_id serial PRIMARY KEY, city text NOT NULL, country_id int NOT NULL REFERENCES country,
  last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE address (address_id serial PRIMARY KEY, address text NOT NULL, address2 text, district text NOT NULL,
  city_id int NOT NULL REFERENCES city, postal_code text, phone text NOT NULL, last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE store (store_id serial PRIMARY KEY, manager_staff_id int NOT NULL, address_id int NOT NULL REFERENCES address,
  last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE staff (staff_id serial PRIMARY KEY, first_name text NOT NULL, last_name text NOT NULL,
  address_id int NOT NULL REFERENCES address, email text, store_id int NOT NULL REFERENCES store, active boolean NOT NULL DEFAULT true,
  username text NOT NULL, password text, last_update timestamp NOT NULL DEFAULT now(), picture bytea);
CREATE TABLE customer (customer_id serial PRIMARY KEY, store_id int NOT NULL REFERENCES store, first_name text NOT NULL,
  last_name text NOT NULL, email text, address_id int NOT NULL REFERENCES address, activebool boolean NOT NULL DEFAULT true,
  create_date date NOT NULL DEFAULT current_date, last_update timestamptz DEFAULT now(), active int);
CREATE TABLE film (film_id serial PRIMARY KEY, title text NOT NULL, description text, release_year int,
  language_id int NOT NULL REFERENCES language, rental_duration smallint NOT NULL DEFAULT 3,
  rental_rate numeric(4,2) NOT NULL DEFAULT 4.99, length smallint, replacement_cost numeric(5,2) NOT NULL DEFAULT 19.99,
  rating mpaa_rating DEFAULT 'G', last_update timestamp NOT NULL DEFAULT now(), special_features text[]);
CREATE TABLE film_actor (actor_id int NOT NULL REFERENCES actor, film_id int NOT NULL REFERENCES film,
  last_update timestamp NOT NULL DEFAULT now(), PRIMARY KEY (actor_id, film_id));
CREATE TABLE film_category (film_id int NOT NULL REFERENCES film, category_id int NOT NULL REFERENCES category,
  last_update timestamp NOT NULL DEFAULT now(), PRIMARY KEY (film_id, category_id));
CREATE TABLE inventory (inventory_id serial PRIMARY KEY, film_id int NOT NULL REFERENCES film, store_id int NOT NULL REFERENCES store,
  last_update timestamp NOT NULL DEFAULT now());
CREATE TABLE rental (rental_id serial PRIMARY KEY, rental_date timestamptz NOT NULL, inventory_id int NOT NULL REFERENCES inventory,
  customer_id int NOT NULL REFERENCES customer, return_date timestamptz, staff_id int NOT NULL REFERENCES staff,
  last_update timestamptz NOT NULL DEFAULT now());
CREATE TABLE payment (payment_id serial PRIMARY KEY, customer_id int NOT NULL REFERENCES customer, staff_id int NOT NULL REFERENCES staff,
  rental_id int NOT NULL REFERENCES rental, amount numeric(5,2) NOT NULL, payment_date timestamptz NOT NULL);

INSERT INTO language (name) SELECT n FROM unnest(ARRAY['English', 'Italian', 'Japanese', 'Mandarin', 'French', 'German']) n;
INSERT INTO category (name) SELECT 'category ' || g FROM generate_series(1, 16) g;
INSERT INTO actor (first_name, last_name) SELECT 'first' || g, 'LAST' || (g % 120) FROM generate_series(1, 200) g;
INSERT INTO country (country) SELECT 'country ' || g FROM generate_series(1, 109) g;
INSERT INTO city (city, country_id) SELECT 'city ' || g, 1 + g % 109 FROM generate_series(1, 600) g;
INSERT INTO address (address, address2, district, city_id, postal_code, phone)
  SELECT g || ' Main Street', CASE WHEN g % 3 = 0 THEN NULL ELSE '' END, 'district ' || (g % 70), 1 + g % 600,
         lpad((g * 37 % 99999)::text, 5, '0'), '+1 555 ' || g FROM generate_series(1, 603) g;
INSERT INTO store (manager_staff_id, address_id) VALUES (1, 1), (2, 2);
INSERT INTO staff (first_name, last_name, address_id, email, store_id, username, password, picture)
  VALUES ('Mike', 'Hillyer', 3, 'mike@example.org', 1, 'Mike', md5('a'), decode(repeat('89504e47', 64), 'hex')),
         ('Jon', 'Stephens', 4, 'jon@example.org', 2, 'Jon', md5('b'), NULL);
INSERT INTO customer (store_id, first_name, last_name, email, address_id, create_date, active)
  SELECT 1 + g % 2, 'first' || g, 'last' || g, 'customer' || g || '@example.org', 5 + g % 598,
         date '2022-02-14' + g % 30, CASE WHEN g % 40 = 0 THEN 0 ELSE 1 END FROM generate_series(1, 599) g;
INSERT INTO film (title, description, release_year, language_id, rental_duration, rental_rate, length, replacement_cost,
                  rating, special_features)
  SELECT 'FILM TITLE ' || g, 'A ' || md5(g::text) || ' story of a film', 2006, 1, 3 + g % 5, 0.99 + (g % 3) * 2,
         46 + g % 140, 9.99 + g % 21, (ARRAY['G', 'PG', 'PG-13', 'R', 'NC-17'])[1 + g % 5]::mpaa_rating,
         CASE g % 3 WHEN 0 THEN ARRAY['Trailers'] WHEN 1 THEN ARRAY['Commentaries', 'Deleted Scenes']
                    ELSE ARRAY['Behind the Scenes'] END
  FROM generate_series(1, 1000) g;
INSERT INTO film_actor (actor_id, film_id)
  SELECT a, f FROM generate_series(1, 200) a, generate_series(1, 1000) f WHERE (a * 31 + f * 17) % 37 = 0;
INSERT INTO film_category (film_id, category_id) SELECT g, 1 + g % 16 FROM generate_series(1, 1000) g;
INSERT INTO inventory (film_id, store_id) SELECT 1 + g % 1000, 1 + g % 2 FROM generate_series(1, 4581) g;
INSERT INTO rental (rental_date, inventory_id, customer_id, return_date, staff_id)
  SELECT timestamptz '2022-05-24 22:53:30+00' + g * interval '17 minutes', 1 + g % 4581, 1 + g % 599,
         CASE WHEN g % 100 = 0 THEN NULL ELSE timestamptz '2022-05-26 22:04:30+00' + g * interval '17 minutes' END, 1 + g % 2
  FROM generate_series(1, 16044) g;
INSERT INTO payment (customer_id, staff_id, rental_id, amount, payment_date)
  SELECT 1 + g % 599, 1 + g % 2, 1 + g % 16044, 0.99 + (g % 10), timestamptz '2022-05-25 11:30:37+00' + g * interval '17 minutes'
  FROM generate_series(1, 16049) g;
