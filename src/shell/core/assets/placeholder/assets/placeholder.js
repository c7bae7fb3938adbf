console.info("Murmurscope was built without its interface");
