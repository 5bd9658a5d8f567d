-- foreign keys a stopped run of quillbridge-cli 0.1 did not apply (2027-01-04T16:23:43.795Z); run once their tables are complete
ALTER TABLE `a_child` ADD CONSTRAINT `a_child_a_child_parent_id_fkey` FOREIGN KEY (`parent_id`) REFERENCES `b_parent` (`id`) ON DELETE NO ACTION ON UPDATE NO ACTION;
