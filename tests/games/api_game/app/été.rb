$accent_version = 'accent1'
