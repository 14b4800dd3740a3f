-- Demo contacts for scripts/run, shared for reading (permissions 1).
INSERT INTO contact (name, firstname, company, owner, permissions, lng_id, greeting_id) VALUES
  ('Meier', 'Anna', 'Meier Bau', 'admin', 1, 0, 1),
  ('Schmidt', 'Jörg', 'Bäckerei Schmidt', 'admin', 1, 0, 0),
  ('Rossi', 'Marco', 'Rossi & Figli', 'admin', 1, 2, 0);
INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard, powerdial, pb_index, rings)
  SELECT id, '089 1234567', '0891234567', 0, 1, 1, 0, -1, 0 FROM contact WHERE name = 'Meier';
INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard, powerdial, pb_index, rings)
  SELECT id, 'anna@meier-bau.example', 'anna@meier-bau.example', 2, 1, 1, 0, -1, 0 FROM contact WHERE name = 'Meier';
INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard, powerdial, pb_index, rings)
  SELECT id, '+49 30 7654321', '0307654321', 0, 1, 1, 0, -1, 0 FROM contact WHERE name = 'Schmidt';
INSERT INTO communication (id, number, realnumber, type_id, kind_id, standard, powerdial, pb_index, rings)
  SELECT id, '+39 06 1234', '0039061234', 1, 1, 1, 0, -1, 0 FROM contact WHERE name = 'Rossi';
INSERT INTO address (id, kind_id, street, zip, city, country)
  SELECT id, 0, 'Hauptstraße 1', '80331', 'München', 'Deutschland' FROM contact WHERE name = 'Meier';
