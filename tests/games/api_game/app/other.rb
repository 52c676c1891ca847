$other_version = 'other1'
