$blank_version = 'blank1'
