def helper_version
  1
end
